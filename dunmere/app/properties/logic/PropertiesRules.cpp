/*
 * Turns text fields sent by the server into what a dialog shows or saves. cutAt is the base of the
 * date handling: numbersOf checks its pieces strictly, and shownServerTime and versionLine build
 * on both, falling back to the sent text when a check fails or the locale callback returns "". The
 * functions keep no state between calls; the only shared data are two constant tables built on
 * first use.
 */
#include "dunmere/app/properties/logic/PropertiesRules.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "synccore/PathUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// N separators give N + 1 pieces, so "a--b" cut at '-' gives "a", "" and "b". Callers rely on this
// when they test the piece count before indexing.
std::vector<std::string> cutAt(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// strtoll saturates at the long long limits instead of wrapping, and the clamp then brings the
// value into int range: "99999999999" gives INT_MAX.
int leadingNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void splitServerPath(const std::string& path, std::string& folder, std::string& name) {
    const auto at = path.find_last_of("/\\");
    if (at == std::string::npos) {
        folder = path;
        name.clear();
        return;
    }
    // `folder` is written before `name` is cut from `path`, so the caller must not pass the same
    // string as both. "/a.txt" gives an empty folder, and a trailing separator gives an empty
    // name.
    folder = path.substr(0, at);
    name = path.substr(at + 1);
}

namespace {

// The numbers of `text` cut at `separator`: exactly `count` pieces of one to four digits each.
bool numbersOf(const std::string& text, char separator, std::size_t count, std::vector<int>& numbers) {
    const std::vector<std::string> pieces = cutAt(text, separator);
    if (pieces.size() != count) return false;
    numbers.clear();
    for (const std::string& piece : pieces) {
        // Digits only rules out signs and spaces, and the limit of four keeps stoi from throwing.
        // On a failure `numbers` may hold the earlier pieces, so callers use it only after true.
        if (piece.empty() || piece.size() > 4 || piece.find_first_not_of("0123456789") != std::string::npos)
            return false;
        numbers.push_back(std::stoi(piece));
    }
    return true;
}

}  // namespace

std::string shownServerTime(const std::string& sent, const DayTimeText& dayTimeText) {
    const std::vector<std::string> when = cutAt(sent, ' ');
    std::vector<int> day, time;
    // The order matters: the piece count is tested before when[0] and when[1] are read, and both
    // vectors have three entries once this passes.
    if (!dayTimeText || when.size() != 2 || !numbersOf(when[0], '-', 3, day) ||
        !numbersOf(when[1], ':', 3, time))
        return sent;
    // numbersOf limits only the digit count, so ranges are checked here. Second 60 passes, which
    // allows for a leap second.
    if (day[1] < 1 || day[1] > 12 || day[2] < 1 || day[2] > 31 || time[0] > 23 || time[1] > 59 ||
        time[2] > 60)
        return sent;
    const std::string shown = dayTimeText(day[0], day[1], day[2], time[0], time[1], time[2]);
    return shown.empty() ? sent : shown;
}

std::string versionLine(const Nimbrel::SAXRecord& version, const std::string& profile,
                        const DayText& dayText) {
    const std::string createdBy = Nimbrel::recordValue(version, "createdby");
    // The empty name is tested first; otherwise an empty profile would match it and the line would
    // say "You".
    std::string line = createdBy.empty()      ? translateStd("at ")
                       : createdBy == profile ? translateStd("You created this version at ")
                                              : createdBy + translateStd(" created this version at ");
    const std::vector<std::string> when = cutAt(Nimbrel::recordValue(version, "createdon"), ' ');
    if (when.size() != 2) return line;
    const std::vector<std::string> date = cutAt(when[0], '-');
    std::string day = when[0];
    // A year-month-day date reads as the user's locale writes a date, else month, day, year; any
    // other form is shown as the server sent it.
    if (date.size() == 3) {
        day = date[1] + " " + date[2] + " " + date[0];
        std::vector<int> numbers;
        // numbersOf checks form, not range, so `dayText` may be handed month 13; returning ""
        // keeps the English order set above.
        if (dayText && numbersOf(when[0], '-', 3, numbers)) {
            const std::string local = dayText(numbers[0], numbers[1], numbers[2]);
            if (!local.empty()) day = local;
        }
    }
    return line + when[1] + translateStd(" on ") + day;
}

std::string largeIconFor(const std::string& ext, const std::string& type) {
    struct Row {
        std::vector<std::string> extensions;
        const char* icon;
    };
    static const std::vector<Row> rows = {
        {{"mp3", "wav", "wma", "m4a", "ogg", "flac", "aac", "m4b"}, "./music.png"},
        {{"avi", "mpg", "mpeg", "mp4", "mov", "wmv", "webm", "mkv", "m4v", "vob", "xvid", "flv", "3gp", "swf",
          "divx"},
         "./video.png"},
        {{"bmp", "dib", "jpg", "jpeg", "jpe", "jfif", "gif", "tif", "tiff", "png"}, "./image.png"},
        {{"doc", "docx"}, "./doc.png"},
        {{"pdf"}, "./pdf.png"},
        {{"xls", "xlsx", "csv"}, "./xls.png"},
        {{"ppt"}, "./ppt.png"},
    };
    // The type counts only when there is no extension: a "dir" item with extension "pdf" gets the
    // pdf icon.
    if (ext.empty()) return type == "dir" ? "./folder.png" : "";
    // The match is exact, so extensions must come in lower case without a dot; "MP3" falls through
    // to the generic icon.
    for (const Row& row : rows)
        if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end())
            return row.icon;
    return "./generic.png";
}

// N_ by gettext convention only marks a text for the catalogue, so whoever shows a tip has to
// translate it then.
const std::vector<AccessRight>& accessRights() {
    static const std::vector<AccessRight> rights = {
        {"read", 20004, N_("Read permitted"), 20005, N_("Read not permitted")},
        {"write", 20006, N_("Write permitted"), 20007, N_("Write not permitted")},
        {"share", 20008, N_("Share permitted"), 20009, N_("Share not permitted")},
        {"sync", 20010, N_("Sync permitted"), 20011, N_("Sync not permitted")},
        {"emailnotifications", 20012, N_("Email notifications permitted"), 20013,
         N_("Email notifications not permitted")},
    };
    return rights;
}

std::string versionDownloadTarget(const std::string& folder, const std::string& fileName) {
    // An unacceptable name is refused rather than repaired, so callers must take "" as no target.
    // The test also makes folder.back() valid below.
    if (folder.empty() || !Brisel::Util::isSafePathComponent(fileName)) return "";
    return folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
}

}  // namespace Sync
}  // namespace Brisel
