// The service program: runs the sync engine without a user interface, in the foreground (a
// systemd unit or a terminal) or as a daemon (--daemon). It prepares the branding and the
// settings file, sets up TLS, takes the single-instance lock, creates the engine runner, checks
// that an account is configured and that the server answers, starts the engine and the local web
// service, waits for SIGTERM or SIGINT, and stops everything in order. Each step writes a line to
// the start-up log (StartupLog.h) and its outcome to standard error (ConsoleReport.h); the exit
// code tells how start-up ended.
//
// Exit codes: 0 help printed or stopped on request; 70 an exception escaped (the runner could not
// be created, for one); 73 TLS set-up failed, or the single-instance lock or the data folder's
// lock is held or cannot be taken; 78 settings file missing, unreadable or open to other users,
// no absolute data folder, no account, the sign-in refused.
#pragma once

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <string>

#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/VariantRow.h"

namespace Brisel {
namespace Sync {

class KwSyncService : public Poco::Util::ServerApplication {
public:
    KwSyncService();
    // `runnerOptions` reach the runner as they are (the program folder is always the service's).
    explicit KwSyncService(KwAppRunnerOptions runnerOptions);
    ~KwSyncService() override;

    // The service's merge of the administrator's default configuration into the settings row:
    // the keys both programs take, and "syncremoveunshared" as "removeunshared".
    static void applyDefaultConfig(Brisel::Data::VariantRow& row);

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const ArgVec& args) override;

    void handleHelp(const std::string& name, const std::string& value);
    void displayHelp();

private:
    bool helpRequested = false;
    KwAppRunnerOptions runnerOptions;
};

}  // namespace Sync
}  // namespace Brisel
