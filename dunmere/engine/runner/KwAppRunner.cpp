// Construction and teardown of the runner, the settings it reads at start, and the client
// identity.
#include "dunmere/engine/runner/KwAppRunner.h"

#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/Random.h>
#include <Poco/ThreadPool.h>
#include <Poco/UUIDGenerator.h>

#include "connector/LogRedaction.h"
#include "connector/MwDefaultCfg.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/CredentialCipher.h"
#include "dunmere/engine/runner/RunnerLogging.h"
#include "dunmere/engine/runner/RunnerServices.h"
#include "dunmere/engine/runner/SettingsFile.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::VariantRow;

namespace {
const char* const kUnreadableSettings = "Unable to read syncclientconfig.xml, creating one";
std::string flagText(bool value) { return value ? "1" : "0"; }
}  // namespace

Poco::Logger& KwAppRunner::rootLogger() const { return Poco::Logger::root(); }

// The order of the steps matters: folder and lock first, then settings, logging, databases and
// identity, and the thread last. If a step throws, the destructor does not run; only the members
// already built are destroyed.
KwAppRunner::KwAppRunner(const std::string& resourcePathIn, const std::string& dataPathIn,
                         const std::string& syncPathIn, const std::string& logLevel, bool quietIn,
                         KwAppRunnerOptions optionsIn)
    : options(std::move(optionsIn)) {
    dataPath = dataPathIn;
    quiet = quietIn;
    resourcePath = resourcePathIn;
    syncPath = syncPathIn;
    Brisel::Util::removeEndingSeparator(syncPath);

    // The data folder holds the databases, the credential key and the log: the user's alone.
    if (!preparePrivateFolder(dataPath)) {
        rootLogger().error("The data folder " + dataPath + " cannot be made the user's own");
        rootLogger().information("Failed opening DB: " + dataPath + "/dunmere.db");
        // Ends the start with the same int that openDatabases throws, so a caller has to catch an
        // int, not a std::exception.
        throw 42;
    }
    // Before anything in the folder is touched (its log, its databases): a second engine on the
    // same folder ends here, whatever its environment. Nothing is logged: the log file is the
    // other engine's.
    dataFolderLock = lockDataFolder(dataPath);

    const std::string configPath = getConfigFilePath();
    VariantRow settingsRow;
    std::string why;
    const SettingsRead read = readSettingsForUpdate(configPath, settingsRow, &why);
    if (read != SettingsRead::loaded) {
        Poco::Logger::get("Sync").debug(kUnreadableSettings);
        // An unreadable file is left as it is, because writing a new one would destroy settings
        // that may still be in it. In the other cases that are not loaded, a new file is written
        // from an empty row. None of them stops the engine.
        if (read == SettingsRead::unreadable) {
            rootLogger().error("Settings file " + why);
        } else {
            if (read == SettingsRead::setAside) rootLogger().error("Settings file " + why);
            if (!writeSettingsFile(configPath, VariantRow(), dataPath))
                rootLogger().error("Cannot write the settings file " + configPath);
        }
    }

    // Comes after the folder lock, as the log lies in the data folder. What was logged before this
    // line went to whatever the root logger had been set up with by then.
    if (!quiet) setupLogging(dataPath, logLevel, configPath, options.alsoLogTo.get());

    Poco::Logger& log = rootLogger();
    if (!quiet) {
        log.information("Running on OS : " + Poco::Environment::osDisplayName());
        log.information("Running on OS Version : " + Poco::Environment::osVersion());
        log.information("Running on OS Arch : " + Poco::Environment::osArchitecture());
        log.information("Running System Version : " + programVersionText());
        log.information("Built on : " + buildDateText());
    }
    log.information("Host Name : " + Poco::Environment::nodeName());
    log.information("Running Sync Protocol Version: 2");
    log.information("Using Resource Path: " + resourcePath);
    log.information("Using Base Path: " + dataPath);
    log.information("Using Sync Path: " + syncPath);

    {
        // The values go through redactField before they reach the log; a change here must keep
        // that step, since keys are taken as they come.
        Nimbrel::MwDefaultCfg defaults;
        std::vector<std::string> keys;
        defaults.getKeys(keys);
        for (const auto& key : keys)
            log.information("DefaultCfg: " + key + " ==> " +
                            Nimbrel::redactField(key, defaults.getExpanded(key)));
    }

    // The default pool is shared by the whole process, and Poco throws when a thread is asked for
    // and none is free.
    Poco::ThreadPool::defaultPool().addCapacity(20);
    log.information("Using Config File Path: " + configPath);

    bool dbQuickCheck = false;
    // Must run before openDatabases, because the file decides through dbQuickCheck whether the
    // databases are checked when they are opened.
    readSettings(settingsRow, dbQuickCheck);
    log.information("Settings Path: " + syncPath);
    // Read without settingsLock, which is fine only because the runner's own thread has not
    // started yet. Code that runs beside that thread should use settingsCopy().
    log.information("Settings ipcPort: " + settings.ipcPort);
    basePath = dataPath;

    openDatabases(dbQuickCheck);
    // syncDB and activityDB are first set in openDatabases, so no step that uses them may move
    // above that call.
    activityDB->deleteActivitiesOfType(5);
    activityDB->deleteActivitiesOfType(7);
    syncDB->setConfig("APP", "LIMITSYNC", "1");
    log.information("Cleaning DB Activity completed");

    // Not fatal: the engine starts without a key. encryptString tries again to create one, and if
    // that fails too, migratePlainPassword keeps the plain password for a later start.
    if (!ensureCredentialKey(dataPath))
        log.error("No credential key: stored passwords cannot be read or saved");
    migratePlainPassword();
    initClientIdentity();
    syncDB->setConfig("config", "alwaysresolveconflictwith", settings.alwaysResolveConflictWith);

    logSettingsBlock();
    applyDefaultSchedule();
    loadBandwidthSettings();

    // Started last, so that its cycle finds databases, settings and identity ready, and so that a
    // throw in an earlier step leaves no running thread behind. The constructor returns only after
    // the thread has reported through threadStarted.
    thread.start(*this);
    threadToJoin = true;
    waitUntilSet(threadStarted);
}

KwAppRunner::~KwAppRunner() {
    // The thread first: its cycle reads the databases that are closed below.
    stopThread();
    stopSync(true);
    // Closed here by hand rather than left to the members' own destruction. That would come after
    // this body, when the folder lock is already released, and another engine could then open
    // files still in use.
    if (syncDB) {
        syncDB->close();
        syncDB.reset();
    }
    if (activityDB) {
        activityDB->close();
        activityDB.reset();
    }
    // Only now may another engine open the databases.
    dataFolderLock.reset();
}

// Fills a local Settings from the row and publishes it in one assignment. A key that is absent
// gets its fallback, not its former value, so calling this again replaces each field of the old
// settings.
void KwAppRunner::readSettings(const VariantRow& row, bool& dbQuickCheck) {
    Settings s;
    // The three helpers take a pointer to the member to fill and put the fallback in first, so it
    // stays when the reader finds nothing usable. emptyCounts tells whether an empty value in the
    // file replaces the fallback: an empty "language" still gives "english", while an empty
    // "kwscantype" gives an empty text instead of "single".
    auto text = [&](const char* key, std::string Settings::*field, const char* fallback, bool emptyCounts) {
        s.*field = fallback;
        readText(row, key, s.*field, emptyCounts);
    };
    auto flag = [&](const char* key, bool Settings::*field, bool fallback) {
        s.*field = fallback;
        readBool(row, key, s.*field);
    };
    // Parsed as a number but kept as text. "maxthreads" of 8 is stored as "8"; when readInt finds
    // no number the field stays at "5".
    auto integer = [&](const char* key, std::string Settings::*field, const char* fallback) {
        s.*field = fallback;
        int value = 0;
        if (readInt(row, key, value)) s.*field = std::to_string(value);
    };
    const bool ifNonEmpty = false;
    const bool ifPresent = true;

    text("httpproxyhost", &Settings::httpProxyHost, "", ifNonEmpty);
    text("httpproxyport", &Settings::httpProxyPort, "", ifNonEmpty);
    text("httpproxyuser", &Settings::httpProxyUser, "", ifNonEmpty);
    text("httpproxypassword", &Settings::httpProxyPassword, "", ifNonEmpty);
    // Turns the form kept in the file into the one the rest of the engine uses, with the key from
    // the data folder. It has to follow the read above and come before the settings are published.
    s.httpProxyPassword = proxyPasswordFromFile(s.httpProxyPassword, dataPath);
    integer("syncfrequency", &Settings::syncFrequency, "");
    flag("removeunshared", &Settings::removeUnshared, false);
    text("skipregex", &Settings::skipRegex, "", ifPresent);
    flag("skipinusecheck", &Settings::skipInUseCheck, false);
    // One of three flags that are on when the file does not name them, with "movetorecyclebin" and
    // "denypermsforeveryonegroup". A missing entry therefore does not mean false for these.
    flag("skipnewfolders", &Settings::skipNewFolders, true);
    flag("skipdeleteapproval", &Settings::skipDeleteApproval, false);
    flag("advancedoffline", &Settings::advancedOffline, false);
    integer("maxthreads", &Settings::maxThreads, "5");
    flag("scanremotebeforebackup", &Settings::scanRemoteBeforeBackup, false);
    text("checkmodtime", &Settings::checkModTime, "0", ifNonEmpty);
    text("skipdownloadsforadvancedchecks", &Settings::skipDownloadsForAdvancedChecks, "0", ifNonEmpty);
    text("checkcrc", &Settings::checkCrc, "0", ifNonEmpty);
    text("checkcrcdocs", &Settings::checkCrcDocs, "0", ifNonEmpty);
    text("language", &Settings::language, "english", ifNonEmpty);
    text("ipcport", &Settings::ipcPort, "", ifNonEmpty);
    text("totalsecswithoutscan", &Settings::totalSecsWithoutScan, "", ifNonEmpty);
    text("deleteapprovalpct", &Settings::deleteApprovalPct, "10", ifNonEmpty);
    flag("disablenotifications", &Settings::disableNotifications, false);
    flag("showallerrornotifications", &Settings::showAllErrorNotifications, false);
    flag("allowcentralmgmt", &Settings::allowCentralMgmt, false);
    text("excludepaths", &Settings::excludePaths, "", ifPresent);
    flag("ignorefilechangenotifications", &Settings::ignoreFileChangeNotifications, false);
    text("allowedfilelist", &Settings::allowedFileList, "", ifPresent);
    flag("movetorecyclebin", &Settings::moveToRecycleBin, true);
    flag("skippedfilesnotification", &Settings::skippedFilesNotification, false);
    text("alwaysresolveconflictwith", &Settings::alwaysResolveConflictWith, "", ifPresent);
    flag("sendalertmail", &Settings::sendAlertMail, false);
    integer("alertfreq", &Settings::alertFreq, "24");
    // Handed back through the parameter instead of being kept in Settings, as the constructor
    // needs it only for opening the databases.
    dbQuickCheck = false;
    readBool(row, "dbquickcheck", dbQuickCheck);
    text("kwscanmaxthreads", &Settings::kwScanMaxThreads, "5", ifPresent);
    text("kwscantype", &Settings::kwScanType, "single", ifPresent);
    flag("allowuncpaths", &Settings::allowUncPaths, false);
    flag("denypermsforeveryonegroup", &Settings::denyPermsForEveryoneGroup, true);
    flag("usenewrenamelogic", &Settings::useNewRenameLogic, false);
    flag("allowplainhttp", &Settings::allowPlainHttp, false);

    // The lock covers only the assignment. Other threads wait just for a copy and see either the
    // old settings or the new ones, never a mixture.
    std::lock_guard<std::mutex> lock(settingsLock);
    settings = s;
}

// Opens both databases in turn and gives up at the first that fails. If the quick check fails for
// "kwactivity.db", the log gets the failed check and the failed opening, and 42 is thrown although
// "dunmere.db" is already open.
void KwAppRunner::openDatabases(bool dbQuickCheck) {
    Poco::Logger& log = rootLogger();
    struct Step {
        const char* file;
        const char* setUp;
        const char* failedCheck;
        const char* failed;
        const char* completed;
    };
    // Entry i describes databases[i] below, so both lists must keep the same order. A further
    // database needs an entry in each of them and a higher loop bound.
    const Step steps[] = {
        {"dunmere.db",
         "Setting up DB: ", "DB Failed QUICK Check: ", "Failed opening DB: ", "Setting up DB completed: "},
        {"kwactivity.db", "Setting up Activity DB: ", "Activity DB Failed QUICK Check: ",
         "Failed opening Activity DB: ", "Setting up Activity DB completed: "},
    };
    syncDB.reset(new KwSyncDB);
    activityDB.reset(new KwActivityDB);
    // Plain pointers for the loop only; syncDB and activityDB keep the ownership, so both must be
    // set before this line.
    Brisel::Misc::SqliteDB* databases[] = {syncDB.get(), activityDB.get()};
    for (int i = 0; i < 2; ++i) {
        const std::string path = dataPath + "/" + steps[i].file;
        log.information(steps[i].setUp + path);
        bool ok = true;
        try {
            // A file that is not a database (or one its tables cannot be made in) opens without
            // an error and fails its first statement: the engine must not run on it.
            if (!databases[i]->open(path, "")) {
                ok = false;
            } else if (dbQuickCheck && !databases[i]->quickCheck()) {
                log.information(steps[i].failedCheck + path);
                ok = false;
            }
        } catch (...) {
            // An exception from open or quickCheck is treated like a false result, so callers see
            // one kind of failure.
            ok = false;
        }
        if (!ok) {
            log.information(steps[i].failed + path);
            // Thrown out of the constructor, so ~KwAppRunner does not run. The database opened so
            // far is released by its member's own destruction.
            throw 42;
        }
        log.information(steps[i].completed + path);
    }
}

void KwAppRunner::logSettingsBlock() {
    // Works on a copy, so that settingsLock is not held while the lines are written to the log.
    const Settings s = settingsCopy();
    Poco::Logger& log = rootLogger();
    // The proxy password is not among these lines and must stay out: the values are logged as they
    // are, without redactField.
    const std::pair<const char*, std::string> lines[] = {
        {"SyncPath: ", syncPath},
        {"SyncDataPath: ", dataPath},
        {"ProxyHost: ", s.httpProxyHost},
        {"ProxyPort: ", s.httpProxyPort},
        {"ProxyUser: ", s.httpProxyUser},
        {"SyncFrequency: ", s.syncFrequency},
        {"Language: ", s.language},
        {"Remove Unshared: ", flagText(s.removeUnshared)},
        {"Check Mod Time: ", s.checkModTime},
        {"Skip Downloads for Advanced Checks: ", s.skipDownloadsForAdvancedChecks},
        {"Check CRC: ", s.checkCrc},
        {"Check CRC Docs Only: ", s.checkCrcDocs},
        {"Skip Regex: ", s.skipRegex},
        {"Max Threads: ", s.maxThreads},
        {"Advanced Offline: ", flagText(s.advancedOffline)},
        {"Skip InUse Check: ", flagText(s.skipInUseCheck)},
        {"Skip NewFolders : ", flagText(s.skipNewFolders)},
        {"Skip Delete Approval Check: ", flagText(s.skipDeleteApproval)},
        {"Scan Remote Before Backup: ", flagText(s.scanRemoteBeforeBackup)},
        {"Total time without scan: ", s.totalSecsWithoutScan},
        {"Delete Approval Percent: ", s.deleteApprovalPct},
        {"Exclude Paths: ", s.excludePaths},
        {"Ignore File Change Notifications: ", flagText(s.ignoreFileChangeNotifications)},
        {"Allow Central Management: ", flagText(s.allowCentralMgmt)},
        {"Disable Notifications: ", flagText(s.disableNotifications)},
        {"Always show Error Notifications: ", flagText(s.showAllErrorNotifications)},
        {"Allowed files list: ", s.allowedFileList},
        {"Kw Scan Max Threads: ", s.kwScanMaxThreads},
        {"Kw Scan Type: ", s.kwScanType},
    };
    log.information(" === SETTINGS === ");
    for (const auto& line : lines) log.information(line.first + line.second);
    log.information(" === SETTINGS === ");
}

// Moves a password kept in clear into ENC and SALT, then deletes the clear entry. It may run at
// each start: once "password" is gone it returns early.
void KwAppRunner::migratePlainPassword() {
    // An unsalted digest of the password is as good as the password to whoever reads the file,
    // and no request sends it.
    if (!syncDB->getConfig("config", "sha1password", "").empty())
        syncDB->setConfig("config", "sha1password", "");
    if (!syncDB->configExists("config", "password")) return;
    const std::string plain = syncDB->getConfig("config", "password", "");
    // Both parts are needed, as ENC cannot be opened without the salt it was sealed with. If one
    // is empty, the clear password is still the only usable copy and is sealed anew.
    const bool sealed =
        !syncDB->getConfig("config", "ENC", "").empty() && !syncDB->getConfig("config", "SALT", "").empty();
    if (!plain.empty() && !sealed && syncDB->getConfig("config", "loginmode", "") != "1") {
        // A new random salt for each sealing. Its text form is what goes into the key, so SALT
        // must be stored exactly as given here.
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        const std::string cipherText = encryptString(plain, salt, dataPath);
        if (cipherText.empty()) {
            // Kept until it can be sealed: removing it would lose the account's password.
            rootLogger().error("The stored password cannot be encrypted now; it stays until the next start");
            return;
        }
        // The clear entry is deleted only after both writes. If the process stops after SALT while
        // ENC is still empty, the next start finds the password not sealed and seals it again with
        // another salt.
        syncDB->setConfig("config", "SALT", salt);
        syncDB->setConfig("config", "ENC", cipherText);
        rootLogger().information("The stored password was moved into its encrypted form");
    }
    // Not used for signing in (sealed already, or a device-code account): only a secret in clear.
    syncDB->deleteConfig("config", "password");
}

// Gives the client a display name and an ID on the first start and keeps both in the database.
// Later starts find them there and change nothing, so a renamed computer keeps its earlier
// friendly name.
void KwAppRunner::initClientIdentity() {
    Poco::Logger& log = rootLogger();
    if (syncDB->getConfig("config", "friendlyname", "").empty()) {
        std::string name = friendlyNameFromComputerName(Poco::Environment::nodeName());
        // Empty when nothing usable can be made of the computer name; a random name then takes its
        // place.
        if (name.empty()) {
            Poco::Random random(256);
            random.seed();  // from the system's random source
            // The mask gives an index from 0 to 15, so friendlyNameWords must have at least 16
            // entries.
            const Poco::UInt32 word = random.next() & 15;
            const Poco::UInt32 a = random.next();
            const Poco::UInt32 b = random.next();
            const Poco::UInt32 c = random.next();
            // The numbers are joined in reverse order of drawing: a = 1, b = 2 and c = 3 give the
            // word followed by "321".
            name = std::string(friendlyNameWords[word]) + std::to_string(c) + std::to_string(b) +
                   std::to_string(a);
        }
        syncDB->setConfig("config", "friendlyname", name);
    }
    if (syncDB->getConfig("config", "hostname", "").empty()) {
        Poco::UUID id;
        try {
            // A time-based UUID, for which Poco needs a network adapter's hardware address. It
            // throws when it finds none, and the random UUID below is used instead.
            id = Poco::UUIDGenerator::defaultGenerator().create();
        } catch (...) {
            id = Poco::UUIDGenerator::defaultGenerator().createRandom();
        }
        // Despite its key, this entry holds the generated client ID and not the computer's name.
        // Clearing it would make the next start create a different ID.
        syncDB->setConfig("config", "hostname", id.toString());
    }
    // Read back from the database, so the log shows what is stored, whether it was made now or at
    // an earlier start.
    log.information("Friendly Name: " + syncDB->getConfig("config", "friendlyname", ""));
    log.information("Client ID: " + syncDB->getConfig("config", "hostname", ""));
}

// Returns a copy, so the caller can use it without a lock and is not touched by a later
// readSettings. It must not be called with settingsLock held, since a std::mutex cannot be locked
// twice by one thread.
KwAppRunner::Settings KwAppRunner::settingsCopy() const {
    std::lock_guard<std::mutex> lock(settingsLock);
    return settings;
}

std::string KwAppRunner::programFolder() const {
    // A folder given in the options wins over the one the executable lies in.
    return options.programFolder.empty() ? Platform::executableFolder() : options.programFolder;
}

}  // namespace Sync
}  // namespace Brisel
