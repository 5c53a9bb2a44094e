/*
 * Turns activity entries into what the lists, the details text and the CSV export show. Rows are
 * shared pointers handled in place: narrowActivityRows drops those that miss the search,
 * sortActivityRows orders the rest through a comparator picked from tables, and the text functions
 * then read one entry at a time. ActivityDates is the one type that holds a resource, a C library
 * locale kept for as long as a list is being filled. The comparators and the search dereference
 * every pointer, so a null row must not get in.
 */
#include "dunmere/app/windows/logic/ActivityRows.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include <algorithm>
#include <ctime>

#include "dunmere/app/shell/logic/ShownValues.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char kLongPathPrefix[] = "\\\\?\\";
// The rendered code of the skip for bad characters in a name.
const char kBadCharsCode[] = "TDNX-50021";

// Works on a copy and touches ASCII letters only. Bytes of multi-byte UTF-8 characters lie above
// that range, so they pass unchanged whatever the C locale is.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

using ActivityLess = bool (*)(const KwActivityPtr&, const KwActivityPtr&);

}  // namespace

bool activityLessByTime(const KwActivityPtr& a, const KwActivityPtr& b) { return a->date < b->date; }
// Swapping the arguments, not negating the result, keeps equal entries false both ways; std::sort
// needs such a strict order, and a negated "less" would break it.
bool activityGreaterByTime(const KwActivityPtr& a, const KwActivityPtr& b) {
    return activityLessByTime(b, a);
}
bool activityLessByType(const KwActivityPtr& a, const KwActivityPtr& b) { return a->type < b->type; }
bool activityGreaterByType(const KwActivityPtr& a, const KwActivityPtr& b) {
    return activityLessByType(b, a);
}
bool activityLessByMessage(const KwActivityPtr& a, const KwActivityPtr& b) { return a->message < b->message; }
bool activityGreaterByMessage(const KwActivityPtr& a, const KwActivityPtr& b) {
    return activityLessByMessage(b, a);
}
bool activityLessByFriendlyName(const KwActivityPtr& a, const KwActivityPtr& b) {
    return a->friendly < b->friendly;
}
bool activityGreaterByFriendlyName(const KwActivityPtr& a, const KwActivityPtr& b) {
    return activityLessByFriendlyName(b, a);
}

// Maps the column to a sort key, then the key to a comparator. Column 2, for example, is Details
// on the page and gives key 2, the message; in the viewer it is Who and gives key 3, the friendly
// name. std::sort is not stable, so rows with equal keys may change places.
void sortActivityRows(ActivityRows& rows, int column, bool ascending, ActivityColumns columns) {
    static const ActivityLess less[] = {activityLessByTime, activityLessByType, activityLessByMessage,
                                        activityLessByFriendlyName};
    static const ActivityLess greater[] = {activityGreaterByTime, activityGreaterByType,
                                           activityGreaterByMessage, activityGreaterByFriendlyName};
    // Index into the tables above for each column of each window.
    static const int pageKeys[] = {0, 1, 2, 2, 3};
    static const int viewerKeys[] = {0, 1, 3, 2, 2};
    // Must precede the table lookups, which have five entries each.
    if (column < 0 || column > 4) return;
    const int key = columns == ActivityColumns::page ? pageKeys[column] : viewerKeys[column];
    std::sort(rows.begin(), rows.end(), ascending ? less[key] : greater[key]);
}

int activitySelectorFor(int filterSelection) {
    switch (filterSelection) {
        case 0:
            return ACTIVITY_FILTER_ALL_BUT_SKIPPED;
        case 1:
            return ACTIVITY_FILTER_PROBLEMS;
        case 2:
            return ACTIVITY_SKIPPED;
        default:
            return 0;
    }
}

// The constant is both the value compared with and the source text translated, so a name changes
// only when it equals the constant byte for byte.
std::string shownFriendlyName(const std::string& friendly) {
    return friendly == kLocalFileFriendlyName ? translateStd(kLocalFileFriendlyName) : friendly;
}

std::string ignoredFilesLine(std::uint64_t count, std::uint64_t bytes) {
    return std::to_string(count) + translateStd(" files (incl. system files) ignored (") +
           shownByteSize(static_cast<std::int64_t>(bytes)) + ")";
}

// Searching for "REPORT" keeps "/a/Report.txt", while an accented capital does not find its small
// letter. The search text is lowered once, each path as it is tested.
void narrowActivityRows(ActivityRows& rows, const std::string& searchText) {
    if (searchText.empty()) return;
    const std::string wanted = lowerAscii(searchText);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const KwActivityPtr& row) {
                                  return lowerAscii(row->fullPath).find(wanted) == std::string::npos;
                              }),
               rows.end());
}

// By gettext convention N_ only marks a text for translation, so the label comes back in English
// and the caller translates it.
std::string activityTypeLabel(int type) {
    switch (type) {
        case ACTIVITY_UPLOAD:
            return N_("Upload");
        case ACTIVITY_CONFLICT:
            return N_("Conflict");
        case ACTIVITY_DELETE:
            return N_("Delete");
        case ACTIVITY_SYNC_ERROR:
        case ACTIVITY_TRANSFER_ERROR:
            return N_("Error");
        case ACTIVITY_SKIPPED:
            return N_("Skip");
        default:
            return N_("Download");
    }
}

std::string withoutLongPathPrefix(const std::string& path) {
    const std::string prefix = kLongPathPrefix;
    // A path shorter than the prefix, even an empty one, simply compares unequal, so no length
    // check is needed.
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::string activityDateText(const KwActivity& row, const std::string& pattern) {
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(row.date), pattern);
}

ActivityDates::ActivityDates(const std::string& pattern, const std::vector<std::string>& locales)
    : m_pattern(pattern) {
    // A pattern of numbers alone leaves m_locale null, which sends text() down the Poco path. The
    // tzset below is needed because localtime_r, unlike localtime, need not read the zone itself.
    if (!patternWritesWords(pattern)) return;
    ::tzset();  // the machine's present zone, as the pattern's dates take it
    // Stops at the first locale that opens, so the order of the list is the order of preference.
    for (const std::string& name : locales)
        if ((m_locale = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr)))) break;
}

// Releases the handle once; copying is deleted so that two objects never free the same one.
ActivityDates::~ActivityDates() {
    if (m_locale) ::freelocale(m_locale);
}

std::string ActivityDates::text(const KwActivity& row) const {
    if (!m_locale) return activityDateText(row, m_pattern);
    const time_t when = static_cast<time_t>(row.date.timestamp().epochTime());
    struct tm local;
    char out[128];
    // strftime_l gives 0 when the text does not fit into the buffer, whose content is then
    // undefined, so the row falls back to the pattern. The same happens when localtime_r cannot
    // represent the time.
    if (!::localtime_r(&when, &local) || ::strftime_l(out, sizeof out, "%x %X", &local, m_locale) == 0)
        return activityDateText(row, m_pattern);
    return out;
}

const std::string& badCharactersExplanation() {
    static const std::string text =
        "\rThe following filenames will be ignored by Sync: "
        "\r\n1) Names starting with ~, or those containing .., <, >, :, , / , \\, | , ? , *, \\r, \\n, .tmp, "
        ".lnk, Conflict_, .DS_Store, part, .tmp.part"
        "\r\n2) File names that have spaces in front or back "
        "\r\n3) Files such as brisel.db, thumbs.db, desktop.ini, sync.ico, .cache"
        "\r\n4) File names that are greater than 255 characters"
        "\r\n5) File names and file extensions which are restricted by the server admin"
        "\r\n6) Files that are in use";
    return text;
}

std::string activityDetailsText(const KwActivity& row, bool explainBadChars, const Translate& tr) {
    std::string text = tr("Path: ") + row.fullPath + "\r\n" + tr("Message: ") + shownEngineText(row.message);
    // Looks for the code in the message as recorded, not in the text shownEngineText made of it,
    // so the match does not hang on the wording shown.
    if (explainBadChars && row.message.find(kBadCharsCode) != std::string::npos)
        text += badCharactersExplanation();
    return text;
}

// Examples: =1+1 becomes "'=1+1", a"b becomes "a""b", and an empty text becomes "". Only the first
// character decides on the apostrophe, so a text such as -5 gets one too.
std::string csvField(const std::string& text) {
    std::string field = "\"";
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        field += '\'';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

// Writes the type as its number and the message unprocessed, so these fields do not vary with the
// display language.
std::string activityCsvLine(const KwActivity& row, const std::string& dateText) {
    return csvField(dateText) + "," + csvField(std::to_string(row.type)) + "," + csvField(row.fullPath) +
           "," + csvField(row.message) + "\n";
}

// With the sync folder /home/u/Sync and the path docs/a.txt it tries docs/a.txt first, then
// /home/u/Sync/docs/a.txt. When neither exists the path comes back unchanged, so a caller cannot
// take the result as proof that something is there.
std::string activityLocalPath(const std::string& path, const std::string& syncPath,
                              const std::function<bool(const std::string&)>& exists) {
    if (!path.empty() && exists(path)) return path;
    const std::string below = syncPath + "/" + path;
    // Without the check on syncPath, an empty one would make docs/a.txt into /docs/a.txt, a path
    // at the root.
    if (!syncPath.empty() && !path.empty() && exists(below)) return below;
    return path;
}

}  // namespace Sync
}  // namespace Brisel
