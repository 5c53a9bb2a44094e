#include "service/KwSyncService.h"

#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>

#include <iostream>
#include <memory>

#include "connector/MwConnector.h"
#include "connector/MwDefaultCfg.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "service/StartupLog.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kNoSettingsFile =
    "ERROR: EXITING. Failed to find syncclientconfig.xml in the same location as kwsyncservice.exe";
const char* const kDefaultPaths =
    "ERROR: EXITING. DEFAULT paths specified in config file, please specify absolute paths to data folder";
const char* const kConsoleStart = "Console Cloud Sync App Starting...: Resource Path: ";
const char* const kServiceStart = "Starting Cloud Sync App as service...: Resource Path: ";
const char* const kAboutToInitSsl = "about to init SSL ";
const char* const kInitSslFailed = "ERROR: EXITING. FAILED TO initSSL, bailing : ";
const char* const kAlreadyRunning = "Error: Sync Already Running... Exiting Application ";
const char* const kLockFailed = "ERROR: EXITING. Sync Already Running... Exiting Application ";
const char* const kNoAccount = "ERROR: EXITING. Bad Configuration, Sync URL, PROFILE, PASSWORD not set";
const char* const kNoServerStatus = "ERROR: EXITING. Bad Configuration, Failed to get Server Status";

// The process-wide holder of the single-instance lock: empty until the lock is made.
std::shared_ptr<Platform::InstanceLock> instanceLock;

}  // namespace

KwSyncService::KwSyncService() = default;

KwSyncService::KwSyncService(KwAppRunnerOptions options) : runnerOptions(std::move(options)) {}

KwSyncService::~KwSyncService() = default;

void KwSyncService::applyDefaultConfig(Brisel::Data::VariantRow& row) {
    Nimbrel::MwDefaultCfg defaults;
    mergeDefaultConfig(row, StartingProgram::service, defaults);
}

void KwSyncService::initialize(Poco::Util::Application& self) {
    Poco::Util::ServerApplication::initialize(self);
}

void KwSyncService::uninitialize() { Poco::Util::ServerApplication::uninitialize(); }

void KwSyncService::defineOptions(Poco::Util::OptionSet& options) {
    Poco::Util::ServerApplication::defineOptions(options);
    options.addOption(
        Poco::Util::Option("help", "h", "display help information on command line arguments")
            .required(false)
            .repeatable(false)
            .callback(Poco::Util::OptionCallback<KwSyncService>(this, &KwSyncService::handleHelp)));
}

void KwSyncService::handleHelp(const std::string&, const std::string&) {
    helpRequested = true;
    displayHelp();
    stopOptionsProcessing();
}

void KwSyncService::displayHelp() {
    Poco::Util::HelpFormatter helpFormatter(options());
    helpFormatter.setCommand(commandName());
    helpFormatter.setUsage("OPTIONS");
    helpFormatter.setHeader("Ostrel Service Application");
    helpFormatter.format(std::cout);
}

int KwSyncService::main(const ArgVec&) {
    if (helpRequested) return EXIT_OK;

    StartupLog log;
    log.open(Platform::tempFolder());

    const std::string resourcePath = Brisel::Util::setCurrentDirectoryToProgramFolder();
    applyBranding(serviceBranding(), resourcePath + "/custom.xml");

    StartupSettings settings;
    try {
        // Only the program folder's file counts, and only one that no other user can change: the
        // service may run as another user than the folder's owner.
        const std::string configPath = resourcePath + "/" + kClientConfigFileName;
        Brisel::Data::VariantRow row;
        if (!isTrustedProgramFile(configPath) || !row.readXmlFile(configPath)) {
            log.line(kNoSettingsFile);
            return EXIT_CONFIG;
        }
        applyDefaultConfig(row);
        row.writeXmlFile(configPath);
        settings = readStartupSettings(row, StartingProgram::service);
        if (!settings.dataFolderNamed()) {
            log.line(kDefaultPaths);
            return EXIT_CONFIG;
        }
    } catch (...) {
        log.line(kNoSettingsFile);
        return EXIT_CONFIG;
    }

    log.line((isInteractive() ? kConsoleStart : kServiceStart) + resourcePath);

    log.line(kAboutToInitSsl);
    try {
        Nimbrel::MwConnector::initSSL(settings.sslLevel, settings.sslVerify, resourcePath);
    } catch (...) {
        log.line(kInitSslFailed);
        return EXIT_CANTCREAT;
    }

    // The lock comes before the runner: a second instance must not open the data folder, clean its
    // activity log or attach its log file before it learns that it has to end.
    if (settings.lockMutex) {
        Platform::InstanceLock::Outcome outcome = Platform::InstanceLock::Outcome::failed;
        try {
            instanceLock = std::make_shared<Platform::InstanceLock>(kInstanceLockName);
            outcome = instanceLock->tryLock();
        } catch (...) {
        }
        if (outcome != Platform::InstanceLock::Outcome::acquired) {
            log.line(outcome == Platform::InstanceLock::Outcome::heldElsewhere ? kAlreadyRunning
                                                                               : kLockFailed);
            return EXIT_CANTCREAT;
        }
    }

    // Not guarded: a runner that cannot be made ends the run through the framework (code 70).
    KwAppRunnerOptions options = runnerOptions;
    options.programFolder = resourcePath;
    std::unique_ptr<KwAppRunner> runner(
        new KwAppRunner(resourcePath, settings.syncClientLocation, "", settings.logLevel, false, options));

    const Nimbrel::SAXRecordList records = runner->getConfigRecords();
    if (records.empty() || Nimbrel::recordValue(records[0], "url").empty() ||
        Nimbrel::recordValue(records[0], "profile").empty() ||
        Nimbrel::recordValue(records[0], "password").empty()) {
        log.line(kNoAccount);
        runner.reset();
        return EXIT_CONFIG;
    }

    // An unreachable server is no configuration error: this answers true then, and the engine
    // keeps trying.
    if (!runner->getServerStatus(true)) {
        log.line(kNoServerStatus);
        runner.reset();
        return EXIT_CONFIG;
    }

    runner->startSync(true);

    // The local web service, with the web-edit folder in the data folder (made by whoever needs
    // it, not here). "/showui" has no window to show in the service: it only answers. A service
    // whose port is taken syncs on without it (the web service logs why).
    std::unique_ptr<KwWebServerWorker> webServer(new KwWebServerWorker(
        resourcePath, settings.syncClientLocation + "/webedit", runner.get(), KwWebServerOptions()));
    webServer->start();

    waitForTerminationRequest();

    runner->stopSync(true);
    // The web service's handlers use the runner: it stops first.
    webServer->stop();
    webServer.reset();
    // The runner goes before the lock: until its databases are closed, no other instance may
    // open them.
    runner.reset();
    if (instanceLock) instanceLock->release();
    log.close();
    return EXIT_OK;
}

}  // namespace Sync
}  // namespace Brisel
