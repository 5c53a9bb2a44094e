// The activity log as the Activity page and the "Recent Errors" window list it: which rows a
// filter choice selects, the path search, the sort orders, the column texts, the details text,
// the CSV export line and the path a row's location opens at.
#pragma once

#include <locale.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dunmere/engine/db/KwActivity.h"

namespace Brisel {
namespace Sync {

using ActivityRows = std::vector<KwActivityPtr>;

// Byte-wise on UTF-8, case-sensitive; each "greater" is its "less" with the arguments swapped.
bool activityLessByTime(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityGreaterByTime(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityLessByType(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityGreaterByType(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityLessByMessage(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityGreaterByMessage(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityLessByFriendlyName(const KwActivityPtr& a, const KwActivityPtr& b);
bool activityGreaterByFriendlyName(const KwActivityPtr& a, const KwActivityPtr& b);

// Which window's columns: the page has When, What, Details, Path, Who; the "Recent Errors"
// window When, What, Who, Details, Path. The path column sorts by message in both.
enum class ActivityColumns { page, viewer };

// Sorts by the column; a column outside 0 to 4 leaves the order as it is.
void sortActivityRows(ActivityRows& rows, int column, bool ascending, ActivityColumns columns);

// The selector KwActivityDB::getActivities gets for the page's filter choice (0 "All", 1 "Errors",
// 2 "Skipped"); any other selection gives 0, which matches no row.
int activitySelectorFor(int filterSelection);
// The "who" of an entry as the lists show it: a user's name as it is, the scan's own in the user's
// language.
std::string shownFriendlyName(const std::string& friendly);
// The line the "Skipped" filter shows over the list, in the user's language.
std::string ignoredFilesLine(std::uint64_t count, std::uint64_t bytes);

// Drops every row whose path, with A-Z lower-cased (nothing else), does not contain the search
// text lower-cased the same way. An empty search keeps every row; the order stays.
void narrowActivityRows(ActivityRows& rows, const std::string& searchText);

// "Upload", "Conflict", "Delete", "Error" (5 and 6), "Skip", and "Download" for any other type.
std::string activityTypeLabel(int type);

// The path without a leading long-path prefix "\\?\" (only that prefix).
std::string withoutLongPathPrefix(const std::string& path);

// The date of a row (UTC) in local time, in the runner's display pattern (Poco's syntax), as the
// export writes it.
std::string activityDateText(const KwActivity& row, const std::string& pattern);

// The dates of rows as the windows show them, in local time: in the runner's display pattern, or,
// where that pattern writes English words (month or weekday names, AM or PM), in the own date and
// time form of the first of `locales` (C library locales of the language shown) the machine has.
// With none of them the pattern stays. Made once per filling of a list.
class ActivityDates {
public:
    ActivityDates(const std::string& pattern, const std::vector<std::string>& locales);
    ~ActivityDates();
    ActivityDates(const ActivityDates&) = delete;
    ActivityDates& operator=(const ActivityDates&) = delete;

    std::string text(const KwActivity& row) const;

private:
    std::string m_pattern;
    locale_t m_locale = nullptr;
};

// An English source text in, its translation out.
using Translate = std::function<std::string(const std::string&)>;

// "Path: " + path + CR LF + "Message: " + message, both labels through `tr`; with
// `explainBadChars` a message that names the bad-characters skip code gets the list of names sync
// ignores appended.
std::string activityDetailsText(const KwActivity& row, bool explainBadChars, const Translate& tr);
// That list, as appended.
const std::string& badCharactersExplanation();

// One CSV field: always quoted, inner quotes doubled (RFC 4180); a text that a spreadsheet would
// take for a formula (first character '=', '+', '-' or '@') is prefixed with "'".
std::string csvField(const std::string& text);
// One export line: date text, type number, path as recorded and message, each a field, then LF.
std::string activityCsvLine(const KwActivity& row, const std::string& dateText);

// Where a row's location is: the path when something exists there, else the path below the
// sync folder when that exists, else the path as it is. `exists` answers for a path (an empty
// path never exists).
std::string activityLocalPath(const std::string& path, const std::string& syncPath,
                              const std::function<bool(const std::string&)>& exists);

}  // namespace Sync
}  // namespace Brisel
