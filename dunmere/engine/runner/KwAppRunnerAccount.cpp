// The configuration record every connector and the worker start from, and storing an account.
#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>

#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/CredentialCipher.h"
#include "dunmere/engine/runner/KwAppRunner.h"

namespace Brisel {
namespace Sync {

namespace {

// Builds the record that connectors and the worker start from, and stores a newly entered account
// in the CONFIG rows that record is read from. getConfigRecords merges the account rows of the
// sync database with the runner's in-memory settings; saveAccount stops the engine, replaces the
// rows and starts the engine again. The rows are written and read under settingsLock, so
// getConfigRecords cannot pick up an account that saveAccount has half written. The secret travels
// as the pair "ENC" and "SALT", sealed by saveAccount and opened by getConfigRecords.
std::string flagText(bool value) { return value ? "1" : "0"; }

// A random UUID, used as the salt of a secret and as the first RMC_CLIENT_ID. A failure gives an
// empty string instead of an exception; saveAccount then seals nothing.
std::string newSalt() {
    try {
        return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    } catch (...) {
        return std::string();
    }
}

// Whether two server addresses name the same server: equal, or differing only in the scheme
// "http" against "https" (everything after "://" equal). A scheme switch alone is no reason to
// forget the sync data; any other difference is another server, whose items the old records
// must never be compared with.
bool sameServer(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t shorter = std::min(a.size(), b.size());
    // "https" is one letter longer than "http", so addresses that differ in scheme alone differ in
    // length by exactly one. With the ports written out as well, 80 against 443, the difference is
    // two and they count as different servers.
    if (longer - shorter != 1) return false;
    const std::string schemeA = Poco::URI(a).getScheme();
    const std::string schemeB = Poco::URI(b).getScheme();
    if (!((schemeA == "https" && schemeB == "http") || (schemeA == "http" && schemeB == "https")))
        return false;
    const std::size_t restA = a.find("://");
    const std::size_t restB = b.find("://");
    // Compares from "://" on, which starts at position 4 in one address and 5 in the other; port,
    // path and letter case must match exactly.
    return restA != std::string::npos && restB != std::string::npos &&
           a.compare(restA, std::string::npos, b, restB) == 0;
}

}  // namespace

Nimbrel::SAXRecordList KwAppRunner::getConfigRecords() {
    Nimbrel::SAXRecordList list;
    Nimbrel::SAXRecord record = Nimbrel::makeSAXRecord();
    list.push_back(record);
    // Without a database the caller still gets one record, only with no fields in it.
    if (!syncDB) return list;

    // Covers the account rows as well as `settings`, since saveAccount replaces those rows under
    // the same lock. The mutex is not recursive, so nothing called from here on may take it again.
    std::lock_guard<std::mutex> lock(settingsLock);
    auto& r = *record;
    auto config = [&](const char* name, const char* fallback) {
        return syncDB->getConfig("config", name, fallback);
    };

    r["url"] = config("url", "");
    r["profile"] = config("profile", "");
    const std::string cipherText = config("ENC", "");
    const std::string salt = config("SALT", "");
    r["loginmode"] = config("loginmode", "");
    // decryptString must get the salt and data path that encryptString was given in saveAccount.
    // In login mode "1" the secret goes to "devauthcode" and no "password" field is set; without a
    // complete pair the plain "password" row is used, whatever the mode.
    if (!cipherText.empty() && !salt.empty()) {
        const std::string plain = decryptString(cipherText, salt, dataPath);
        r[r["loginmode"] == "1" ? "devauthcode" : "password"] = plain;
    } else {
        r["password"] = config("password", "");
    }
    r["sha1password"] = config("sha1password", "");
    r["remoteans"] = config("remoteans", "");
    r["hostname"] = config("hostname", "");
    r["friendlyname"] = config("friendlyname", "");
    r["os"] = config("os", "");
    r["disablemyfiles"] = config("disablemyfiles", "0");
    r["networkfoldername"] = config("networkfoldername", "Network Folders");
    r["teamfoldername"] = config("teamfoldername", "Team Folders");
    r["teamfolderaccount"] = config("teamfolderaccount", "");
    r["uploadrestrictions"] = config("uploadrestrictions", "php|php5");
    r["uploadrestrictionsfilename"] = config("uploadrestrictionsfilename", "");
    r["disabledotdot"] = config("disabledotdot", "1");
    r["disablesync"] = config("disablesync", "0");
    // This read can write: the first call stores a new id, so that later calls report the same
    // one.
    if (!syncDB->configExists("config", "RMC_CLIENT_ID"))
        syncDB->setConfig("config", "RMC_CLIENT_ID", newSalt());
    r["RMC_CLIENT_ID"] = config("RMC_CLIENT_ID", "");
    if (!syncDB->configExists("config", "RMC_CLIENT_DISP_NAME"))
        syncDB->setConfig("config", "RMC_CLIENT_DISP_NAME", "Ostrel");
    r["RMC_CLIENT_DISP_NAME"] = config("RMC_CLIENT_DISP_NAME", "");
    r["RMC_CLIENT_APP_VERSION"] = programVersionText();
    r["RMC_CLIENT_OS_TYPE"] = Poco::Environment::osDisplayName();
    r["RMC_CLIENT_OS_VERSION"] = Poco::Environment::osVersion();
    r["RMC_CLIENT_TYPE"] = "9";

    const Settings& s = settings;
    // A host without a port sets no proxy field at all, and a user without a password leaves both
    // credentials out.
    if (!s.httpProxyHost.empty() && !s.httpProxyPort.empty()) {
        r["httpproxyhost"] = s.httpProxyHost;
        r["httpproxyport"] = s.httpProxyPort;
        if (!s.httpProxyUser.empty() && !s.httpProxyPassword.empty()) {
            r["httpproxyuser"] = s.httpProxyUser;
            r["httpproxypassword"] = s.httpProxyPassword;
        }
    }
    r["skipdownloadsforadvancedchecks"] = s.skipDownloadsForAdvancedChecks;
    r["checkmodtime"] = s.checkModTime;
    r["checkcrc"] = s.checkCrc;
    r["checkcrcfordocs"] = s.checkCrcDocs;
    r["language"] = s.language;
    r["ipcport"] = s.ipcPort;
    if (!s.syncFrequency.empty()) r["syncfrequency"] = s.syncFrequency;
    r["removeunshared"] = flagText(s.removeUnshared);
    r["allowplainhttp"] = flagText(s.allowPlainHttp);
    r["skipregex"] = s.skipRegex;
    r["maxthreads"] = s.maxThreads;
    r["skipnewfolders"] = flagText(s.skipNewFolders);
    r["skipinusecheck"] = flagText(s.skipInUseCheck);
    r["skipdeleteapproval"] = flagText(s.skipDeleteApproval);
    r["scanremotebeforebackup"] = flagText(s.scanRemoteBeforeBackup);
    r["totalsecswithoutscan"] = s.totalSecsWithoutScan;
    r["deleteapprovalpct"] = s.deleteApprovalPct;
    r["excludepaths"] = s.excludePaths;
    r["ignorefilechangenotifications"] = flagText(s.ignoreFileChangeNotifications);
    r["allowedfilelist"] = s.allowedFileList;
    r["allowcentralmgmt"] = flagText(s.allowCentralMgmt);
    r["movetorecyclebin"] = flagText(s.moveToRecycleBin);
    r["skippedfilesnotification"] = flagText(s.skippedFilesNotification);
    r["kwscanmaxthreads"] = s.kwScanMaxThreads;
    r["kwscantype"] = s.kwScanType;
    r["allowuncpaths"] = flagText(s.allowUncPaths);
    r["sendalertmail"] = flagText(s.sendAlertMail);
    r["alertfreq"] = s.alertFreq;
    r["denypermsforeveryonegroup"] = flagText(s.denyPermsForEveryoneGroup);
    r["usenewrenamelogic"] = flagText(s.useNewRenameLogic);
    return list;
}

void KwAppRunner::saveAccount(const Nimbrel::SAXRecordList& records) {
    EngineControl control(*this, "saveAccount");
    if (!control) return;
    stopSyncLocked(true);
    if (!syncDB) return;
    const Nimbrel::SAXRecord account = records.empty() ? Nimbrel::makeSAXRecord() : records[0];
    auto given = [&](const char* name) { return Nimbrel::recordValue(account, name); };

    // Read before initClientIdentity can fill the row, because the old folders' records are loaded
    // under this name below.
    const std::string oldHostName = syncDB->getConfig("config", "hostname", "");
    const std::string oldUrl = syncDB->getConfig("config", "url", "");
    const std::string oldFriendlyName = syncDB->getConfig("config", "friendlyname", "");
    if (oldHostName.empty() || oldFriendlyName.empty()) initClientIdentity();

    const bool serverChanged = !sameServer(given("url"), oldUrl);
    const std::string oldProfile = syncDB->getConfig("config", "profile", "");
    // An empty old profile means no account was stored before, so there is nothing to forget. The
    // same profile with http turned into https keeps the records; another profile, or the same one
    // on another host, drops them.
    if (!oldProfile.empty() && (given("profile") != oldProfile || serverChanged)) {
        std::vector<std::string> folders;
        syncDB->getSyncFolders(folders);
        for (const auto& folder : folders) {
            Brisel::DataSync::DataSyncStore store;
            syncDB->loadDataStore(folder, oldHostName, store);
            syncDB->removeSyncFolder(folder, store);
        }
        activityDB->clearActivities();
        syncDB->clearLimitPaths();
        syncDB->setConfig("APP", "LIMITSYNC", "1");
    }

    {
        // Must end with this block: the engine start below works from the stored account, and
        // getConfigRecords takes this same lock.
        std::lock_guard<std::mutex> lock(settingsLock);
        auto store = [&](const char* name, const std::string& value) {
            syncDB->setConfig("config", name, value);
        };
        if (!given("friendlyname").empty()) store("friendlyname", given("friendlyname"));
        store("url", given("url"));
        store("profile", given("profile"));
        // Only sealed forms are kept: no plain password, and no unsalted digest of it (no request
        // sends one).
        store("sha1password", "");
        const bool deviceCode = given("loginmode") == "1";
        const std::string secret = deviceCode ? given("devauthcode") : given("password");
        // A device code is sealed even when empty, whereas an empty password clears both rows.
        if (deviceCode || !secret.empty()) {
            const std::string salt = newSalt();
            store("SALT", salt);
            store("ENC", salt.empty() ? std::string() : encryptString(secret, salt, dataPath));
        } else {
            store("SALT", "");
            store("ENC", "");
        }
        // getConfigRecords falls back to this row when the sealed pair is incomplete; left in
        // place, it would bring an older password back for an account saved without one.
        syncDB->deleteConfig("config", "password");
        store("remoteans", given("remoteans"));
        store("os", given("os"));
        store("loginmode", given("loginmode"));
        store("disablemyfiles", given("disablemyfiles"));
        store("networkfoldername", given("networkfoldername"));
        store("teamfoldername", given("teamfoldername"));
        store("teamfolderaccount", given("teamfolderaccount"));
        store("disablesync", given("disablesync"));
    }

    // `true` matches the stop above, which ended remote management too. With "disablesync" just
    // stored as "1", no sync worker is created.
    startSyncLocked(true);
    postGuiEvent(GUI_REFRESH_STATUS, "", 0);
}

}  // namespace Sync
}  // namespace Brisel
