// Opening a URL in the user's browser, or a local file or folder with its default program.
//
// Targets are an http or https URL, or an absolute path to something that exists; everything
// else (other schemes, relative paths, option-like texts) is refused and logged, because URLs can
// come from the server. The program named by "BrowserLaunchCommand" in "localconfig.xml" (a
// VariantRow file in the program's folder) opens targets instead of the desktop's default; it is
// started by argument vector with the target as its only argument.
#pragma once

#include <string>

#include "platform/Launcher.h"

namespace Brisel {
namespace Util {

// False when the target was refused or nothing could be started to open it (no browser, no
// xdg-open); the problem is logged on the logger "Util::launchDefaultBrowser". A caller that
// opens on the user's command tells the user.
bool launchDefaultBrowser(const std::string& target);
// The same with "localconfig.xml" looked up in `configFolder` (tests).
bool launchDefaultBrowser(const std::string& target, const std::string& configFolder);
// The same, and once the program that opens the target ends, `ended` is told how, on a thread of
// the launcher's own (an opener that started but found no program for the type fails there).
bool launchDefaultBrowser(const std::string& target, const Platform::EndWatcher& ended);
bool launchDefaultBrowser(const std::string& target, const std::string& configFolder,
                          const Platform::EndWatcher& ended);

}  // namespace Util
}  // namespace Brisel
