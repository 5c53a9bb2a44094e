// The process's log: the root logger writes to the rotating file "syncfs.log" in the data folder,
// one line format and one level for every logger of the program.
//
// The log file is the owner's alone (0600, in the 0700 data folder), also after each rotation.
#pragma once

#include <string>

namespace Poco {
class Channel;
}

namespace Brisel {
namespace Sync {

// "fatal" 1, "critical" 2, "error" 3, "warning" 4, "notice" 5, "information" 6, "debug" 7,
// "trace" 8; names compare exactly, and any other text is 8.
int logPriorityFromName(const std::string& name);

// Points the root logger at "<dataFolder>/syncfs.log" with the level of that name. The rotation
// size ("logfilesize", default "10 M") and the number of archives kept ("numlogfiles", default
// "10") come from the settings file at `configPath`. A size or count the file channel refuses
// raises out of here; every other failure leaves the root logger as it was, silently: an
// existing log file without its owner's write bit, or one that cannot be opened for writing,
// means the process writes no log file. `alsoTo` (when given) gets every message the file gets,
// also when there is no log file (the service's console channel).
void setupLogging(const std::string& dataFolder, const std::string& levelName, const std::string& configPath,
                  Poco::Channel* alsoTo = nullptr);

}  // namespace Sync
}  // namespace Brisel
