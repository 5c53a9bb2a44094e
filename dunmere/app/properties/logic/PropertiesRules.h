// What the properties and versions dialogs decide from server records, without the toolkit: how a
// server path splits into folder and name, the line that describes one version, the large icon a
// file type gets, and which access icon each right shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// The integer a text starts with: leading white space and one sign allowed, reading stops at the
// first non-digit, 0 when there are no digits (clamped to the int range).
int leadingNumber(const std::string& text);

// Every piece of `text` cut at `separator`, empty pieces kept ("" gives one empty piece).
std::vector<std::string> cutAt(const std::string& text, char separator);

// `path` split at its last '/' or '\': the folder before it and the name after it. Without a
// separator the folder is the whole path and the name is empty.
void splitServerPath(const std::string& path, std::string& folder, std::string& name);

// A year-month-day date as the user's locale writes it; "" to keep the English form.
using DayText = std::function<std::string(int year, int month, int day)>;

// A day and a time of day as the user's locale writes them; "" to keep the form as sent.
using DayTimeText =
    std::function<std::string(int year, int month, int day, int hour, int minute, int second)>;

// A time the server sent as "YYYY-MM-DD HH:MM:SS" (a version's "createdon" and "versionedon") in
// `dayTimeText`'s form where it gives one; any other text as it was sent.
std::string shownServerTime(const std::string& sent, const DayTimeText& dayTimeText);

// "You created this version at 10:20:30 on 12 15 2023" and its kin ("bob created this version at
// ..."), from a version record and the signed-in profile name, in the user's language; the date in
// `dayText`'s form where it gives one. A "createdon" date that does not give three "-" pieces is
// kept as it is ("<time> on <date>").
std::string versionLine(const Nimbrel::SAXRecord& version, const std::string& profile,
                        const DayText& dayText = DayText());

// The large icon file for an item with extension `ext` and type `type` ("dir" for a folder);
// "" when the icon stays as it is (an empty extension on a file).
std::string largeIconFor(const std::string& ext, const std::string& type);

// One of the five rights the Details page shows, with its two icons.
struct AccessRight {
    const char* key;  // field of the access record
    int permittedId;
    const char* permittedTip;
    int deniedId;
    const char* deniedTip;
};
const std::vector<AccessRight>& accessRights();

// The local file a version is saved to: `folder` + "/" + `fileName`. The name comes from the
// server, so it must be one safe path component; "" when it is not (or the folder is empty).
std::string versionDownloadTarget(const std::string& folder, const std::string& fileName);

}  // namespace Sync
}  // namespace Brisel
