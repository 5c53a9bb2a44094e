// The preparation both programs run before they create the engine: the administrator's default
// configuration merged into the user's settings row, and the start-up settings with their
// built-in defaults.
#pragma once

#include <string>

#include "synccore/VariantRow.h"

namespace Nimbrel {
class MwDefaultCfg;
}

namespace Brisel {
namespace Sync {

enum class StartingProgram { service, desktop };

// The name of the single-instance lock (Platform::InstanceLock) that both programs take, so that
// only one engine runs for the user.
extern const char* const kInstanceLockName;

// Adds to `row` every default of `defaults` that the row lacks, in the form the settings file
// keeps it, for the keys `program` handles; what the user already has is never overwritten.
// "syncclientlocation" is always present afterwards ("DEFAULT" without an administrator's value);
// other keys without a default value stay missing. A desktop bandwidth default that is not a
// whole decimal number raises Poco::SyntaxException, and the merge ends there.
void mergeDefaultConfig(Brisel::Data::VariantRow& row, StartingProgram program,
                        const Nimbrel::MwDefaultCfg& defaults);

// The desktop program's merge, from the machine-wide defaults as they are now.
void applyDefaultClientConfig(Brisel::Data::VariantRow& row);

// The entries of the settings file that the programs read at start-up, besides what the runner
// reads for itself. Each is taken only when the row holds the key; an entry of another kind
// raises (Poco::AssertionViolationException), which fails the start-up step that reads it.
struct StartupSettings {
    std::string syncClientLocation = "DEFAULT";
    bool lockMutex = true;
    bool singleInstance = true;
    std::string logLevel = "trace";
    std::string sslLevel = "CLIENT_USE";
    std::string sslVerify = "VERIFY_STRICT";
    bool checkUpdates = true;
    std::string language;
    std::string ipcPort = "34330";  // also when the file holds an empty text
    bool showAllErrorNotifications = false;

    // The data folder is named: not empty and not "DEFAULT".
    bool dataFolderNamed() const { return !syncClientLocation.empty() && syncClientLocation != "DEFAULT"; }
};

// The start-up settings of `program`; the keys a program does not read keep their defaults.
StartupSettings readStartupSettings(const Brisel::Data::VariantRow& row, StartingProgram program);

}  // namespace Sync
}  // namespace Brisel
