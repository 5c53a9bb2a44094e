// The program's branding and build facts that the engine reports and builds names from.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// The branding product name. "Nimbrel" until the program's start-up settles it (from
// "custom.xml" when that names one), which it does before the runner is created; it names the
// per-user settings folder.
extern std::string productName;
// The branding name of the sync folder and its shortcuts, settled the same way ("userdata").
extern std::string userDataName;

// The program's version as four numbers joined by ".".
std::string programVersionText();
// The build date as "Mmm dd yyyy" (the day with two digits).
std::string buildDateText();

}  // namespace Sync
}  // namespace Brisel
