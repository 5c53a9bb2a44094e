#include "service/KwSyncService.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "connector/MwConnector.h"
#include "connector/MwDefaultCfg.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/ClientDefaults.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "dunmere/engine/web/KwWebServerWorker.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "service/ConsoleReport.h"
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

// " with <folder>/clientca.pem" (and the client certificate) for the files initSSL takes from the
// program folder, so that a TLS failure names the file to look at.
std::string tlsFilesText(const std::string& folder) {
    std::string files;
    for (const char* name : {"clientca.pem", "clientcert.pem"}) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) files += (files.empty() ? " with " : " and ") + path;
    }
    return files.empty() ? " (the system's certificate authorities)" : files;
}

// Which start-up setting holds a value of another kind than the start reads ("" when none), so
// that the reason names the entry to mend.
std::string startupValueOfAnotherKind(const Brisel::Data::VariantRow& row) {
    using Brisel::Data::Variant;
    const std::pair<const char*, int> entries[] = {{"syncclientlocation", Variant::KIND_STRING},
                                                   {"lockmutex", Variant::KIND_BOOL},
                                                   {"loglevel", Variant::KIND_STRING},
                                                   {"ssllevel", Variant::KIND_STRING},
                                                   {"sslverify", Variant::KIND_STRING}};
    for (const auto& entry : entries) {
        if (!row.exists(entry.first)) continue;
        const Variant& value = row.valueOf(entry.first);
        if (!value.isNull() && value.kind() != entry.second)
            return std::string("\"") + entry.first + "\" must be of type " +
                   (entry.second == Variant::KIND_BOOL ? "bool" : "string");
    }
    return std::string();
}

// The program folder holds the program and the files it trusts (its settings, clientca.pem): the
// README asks for a folder only its owner may write. Another one is used all the same, with a
// warning.
void warnAboutOpenProgramFolder(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    consoleLine(std::string("warning: the program folder ") + folder + " may be written by " +
                ((st.st_mode & S_IWOTH) ? "other users" : "its group") + " (mode " + mode +
                "): they could replace its settings or certificates; make it yours alone: chmod go-w " +
                folder);
}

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

    // The engine's warnings and errors reach the terminal or the journal, from the start (TLS
    // set-up logs before the runner exists) and beside the log file later; a daemon has neither.
    Poco::AutoPtr<Poco::Channel> console;
    if (!config().getBool("application.runAsDaemon", false)) {
        console = new ConsoleWarningChannel;
        Poco::Logger::setChannel("", console);
    }

    StartupLog log;
    log.open(Platform::tempFolder());
    // Each step's outcome goes to standard error too, one line each (ConsoleReport.h); a reason
    // for ending starts with "cannot start: ".
    auto end = [&](const char* logLine, const std::string& reason, int code) {
        if (*logLine) log.line(logLine);
        consoleLine("cannot start: " + reason + " (exit code " + std::to_string(code) + ")");
        return code;
    };

    const std::string resourcePath = Brisel::Util::setCurrentDirectoryToProgramFolder();
    applyBranding(serviceBranding(), resourcePath + "/custom.xml");
    warnAboutOpenProgramFolder(resourcePath);

    StartupSettings settings;
    const std::string configPath = resourcePath + "/" + kClientConfigFileName;
    Brisel::Data::VariantRow row;
    try {
        // Only the program folder's file counts, and only one that no other user can change: the
        // service may run as another user than the folder's owner.
        const std::string untrusted = untrustedProgramFileReason(configPath);
        if (!untrusted.empty()) return end(kNoSettingsFile, "the settings file " + untrusted, EXIT_CONFIG);
        Brisel::Data::VariantRow::FileState state = Brisel::Data::VariantRow::FileState::unreadable;
        if (!row.readXmlFile(configPath, &state))
            return end(kNoSettingsFile,
                       "the settings file " + configPath +
                           (state == Brisel::Data::VariantRow::FileState::unparsable
                                ? " is not a well-formed settings file"
                                : " cannot be read"),
                       EXIT_CONFIG);
        applyDefaultConfig(row);
        row.writeXmlFile(configPath);
        settings = readStartupSettings(row, StartingProgram::service);
        if (!settings.dataFolderNamed())
            return end(kDefaultPaths,
                       configPath + " names no data folder: set \"syncclientlocation\" to an absolute folder",
                       EXIT_CONFIG);
        // Taken as it stands, a relative path ("~/..." for one) would make a data folder inside
        // the program folder, which holds no account.
        if (settings.syncClientLocation[0] != '/')
            return end(kDefaultPaths,
                       "the data folder \"" + settings.syncClientLocation + "\" in " + configPath +
                           " is not an absolute path; write it in full, starting with '/' (\"~\" is not "
                           "expanded)",
                       EXIT_CONFIG);
    } catch (const Poco::Exception& e) {
        const std::string wrongKind = startupValueOfAnotherKind(row);
        return end(kNoSettingsFile,
                   "the settings in " + configPath + " cannot be used: " +
                       (wrongKind.empty() ? e.displayText() : wrongKind),
                   EXIT_CONFIG);
    } catch (const std::exception& e) {
        return end(kNoSettingsFile, "the settings in " + configPath + " cannot be used: " + e.what(),
                   EXIT_CONFIG);
    } catch (...) {
        return end(kNoSettingsFile, "the settings in " + configPath + " cannot be used", EXIT_CONFIG);
    }
    consoleLine("settings read from " + configPath + "; data folder " + settings.syncClientLocation);

    log.line((isInteractive() ? kConsoleStart : kServiceStart) + resourcePath);

    log.line(kAboutToInitSsl);
    try {
        Nimbrel::MwConnector::initSSL(settings.sslLevel, settings.sslVerify, resourcePath);
    } catch (const Poco::Exception& e) {
        return end(kInitSslFailed,
                   "TLS cannot be set up" + tlsFilesText(resourcePath) + ": " + e.displayText(),
                   EXIT_CANTCREAT);
    } catch (const std::exception& e) {
        return end(kInitSslFailed, "TLS cannot be set up" + tlsFilesText(resourcePath) + ": " + e.what(),
                   EXIT_CANTCREAT);
    } catch (...) {
        return end(kInitSslFailed, "TLS cannot be set up" + tlsFilesText(resourcePath), EXIT_CANTCREAT);
    }
    consoleLine("TLS set up" + tlsFilesText(resourcePath));

    // The lock comes before the runner: a second instance must not open the data folder, clean its
    // activity log or attach its log file before it learns that it has to end.
    if (settings.lockMutex) {
        Platform::InstanceLock::Outcome outcome = Platform::InstanceLock::Outcome::failed;
        std::string problem;
        try {
            instanceLock = std::make_shared<Platform::InstanceLock>(kInstanceLockName);
            outcome = instanceLock->tryLock();
            problem = instanceLock->problem();
        } catch (...) {
        }
        if (outcome == Platform::InstanceLock::Outcome::heldElsewhere)
            return end(
                kAlreadyRunning,
                "kwsyncservice or the desktop program is already running for this user (" + problem + ")",
                EXIT_CANTCREAT);
        if (outcome != Platform::InstanceLock::Outcome::acquired)
            return end(kLockFailed, "the single-instance lock cannot be taken: " + problem, EXIT_CANTCREAT);
        consoleLine("single-instance lock taken: " + instanceLock->path());
    } else {
        consoleLine("no single-instance lock (\"lockmutex\" is off)");
    }

    KwAppRunnerOptions options = runnerOptions;
    options.programFolder = resourcePath;
    options.alsoLogTo = console;
    std::unique_ptr<KwAppRunner> runner;
    try {
        runner.reset(new KwAppRunner(resourcePath, settings.syncClientLocation, "", settings.logLevel, false,
                                     options));
    } catch (const DataFolderLocked& e) {
        return end(e.heldElsewhere() ? kAlreadyRunning : kLockFailed,
                   std::string(e.heldElsewhere() ? "already running: " : "") + e.what(), EXIT_CANTCREAT);
    } catch (...) {
        // The framework reports it (code 70), in the log the runner may have set up.
        consoleLine("cannot start: the engine cannot open the data folder " + settings.syncClientLocation +
                    "; see " + settings.syncClientLocation + "/syncfs.log (exit code 70)");
        throw;
    }
    consoleLine("engine started on the data folder " + settings.syncClientLocation +
                " (log: " + settings.syncClientLocation + "/syncfs.log)");

    const Nimbrel::SAXRecordList records = runner->getConfigRecords();
    if (records.empty() || Nimbrel::recordValue(records[0], "url").empty() ||
        Nimbrel::recordValue(records[0], "profile").empty() ||
        Nimbrel::recordValue(records[0], "password").empty()) {
        runner.reset();
        return end(kNoAccount,
                   "no account (server, user name and password) is stored in the data folder " +
                       settings.syncClientLocation + "; store one with kwsyncservice-account",
                   EXIT_CONFIG);
    }
    const std::string url = Nimbrel::recordValue(records[0], "url");
    const std::string user = Nimbrel::recordValue(records[0], "profile");

    // An unreachable server is no configuration error: this answers true then, and the engine
    // keeps trying.
    std::string why;
    if (!runner->getServerStatus(true, &why)) {
        runner.reset();
        return end(kNoServerStatus, "the server " + url + " refused the sign-in of " + user + ": " + why,
                   EXIT_CONFIG);
    }
    consoleLine(why.empty()
                    ? "signed in as " + user + " at " + url
                    : "the server " + url + " cannot be reached now (" + why + "); the engine keeps trying");

    runner->startSync(true);

    // The local web service, with the web-edit folder in the data folder (made by whoever needs
    // it, not here). "/showui" has no window to show in the service: it only answers. A service
    // whose port is taken syncs on without it (the web service logs why).
    std::unique_ptr<KwWebServerWorker> webServer(new KwWebServerWorker(
        resourcePath, settings.syncClientLocation + "/webedit", runner.get(), KwWebServerOptions()));
    webServer->start();
    consoleLine("syncing; SIGTERM or Ctrl-C stops it");

    waitForTerminationRequest();
    consoleLine("stopping");

    runner->stopSync(true);
    // The web service's handlers use the runner: it stops first.
    webServer->stop();
    webServer.reset();
    // The runner goes before the lock: until its databases are closed, no other instance may
    // open them.
    runner.reset();
    if (instanceLock) instanceLock->release();
    log.close();
    consoleLine("stopped");
    return EXIT_OK;
}

}  // namespace Sync
}  // namespace Brisel
