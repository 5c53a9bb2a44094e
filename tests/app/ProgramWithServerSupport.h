// Helpers of the tests that run Dunmere as a process beside the service's installation and the
// test server: its environment, its settings pointing at the installation, and what the X server
// says about the windows the process shows.
#pragma once

#include <map>
#include <string>

#include "service/ServiceTestSupport.h"

namespace dunmere::test {

// The environment of the installation plus the display Dunmere needs.
std::map<std::string, std::string> desktopEnvironment(const ServiceInstall& install);

// Dunmere's per-user settings file naming the installation's data folder, so that it finds the
// account stored there; `extra` settings (such as "language") go into it too.
void pointDunmereAtTheInstallation(const ServiceInstall& install,
                                   const std::map<std::string, std::string>& extra = {});

// "viewable", "unmapped" or "" (no such window) for the top-level window titled `title` that the
// process `pid` made: the tests of the run share one display, and another program's window of
// that title must not count.
std::string mapState(const std::string& title, int pid);

}  // namespace dunmere::test
