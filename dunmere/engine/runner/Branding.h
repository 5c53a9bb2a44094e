// The program's branding and build facts that the engine reports and builds names from.
//
// Four process-wide texts: each program sets them to its own defaults at the very start (before
// any window or engine object exists), lets "custom.xml" in its program folder override them, and
// only reads them afterwards.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// The product name: prefix of message-box captions and window titles, and the name of the
// per-user settings folder (findClientConfigFile). "Nimbrel" until a program settles it.
extern std::string productName;
// The folder under the per-user configuration folder that holds the desktop program's data folder.
extern std::string storeData;
// The name of the sync folder created inside a picked folder, and of its shortcuts.
extern std::string userDataName;
// Where the update manifest is fetched from.
extern std::string updateUrl;

struct BrandingValues {
    std::string productName;
    std::string storeData;
    std::string userData;
    std::string updateUrl;
};

// The defaults of the desktop program and of the service program.
BrandingValues desktopBranding();
BrandingValues serviceBranding();

// Sets the four values to `defaults`, then replaces each one that the "custom.xml" file at
// `customFile` holds as text. A missing or unreadable file leaves the defaults; an entry of
// another kind is ignored (logged on the root logger).
void applyBranding(const BrandingValues& defaults, const std::string& customFile);

// The program's version as four numbers joined by ".".
std::string programVersionText();
// The build date as "Mmm dd yyyy" (the day with two digits).
std::string buildDateText();

}  // namespace Sync
}  // namespace Brisel
