// The stored account: the configuration record built from it, saving it (password and device
// code), a change of server or user clearing the old account's sync data, the secrets kept only
// sealed, and the server's status with its policy values and date format.
#include <Poco/Base64Encoder.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "EngineTestSupport.h"
#include "RunnerTestSupport.h"
#include "dunmere/engine/runner/CredentialCipher.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;

namespace {

// Matches lowercase hex only, in groups of 8-4-4-4-12. The tests use it with regex_match, so any
// extra character before or after the id also fails.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Encodes the bytes as one unbroken base64 string, so that the secret search can look for it with
// a plain find.
std::string base64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // A line length of 0 turns off line breaks. With the encoder's default, a long value would be
    // split and a search for the whole string could miss it.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // The encoder holds back an incomplete group of three bytes until it is closed. For "ab" it is
    // close() that writes "YWI="; without it the result would be cut short.
    encoder.close();
    return out.str();
}

// Wraps the fields in a list of one record, the shape that saveAccount takes and getConfigRecords
// returns. A field that is not named is missing from the record, which is not the same as being
// empty.
Nimbrel::SAXRecordList account(std::initializer_list<std::pair<const std::string, std::string>> fields) {
    return {Nimbrel::makeSAXRecord(fields)};
}

// Gives each test its own server and folders but leaves the runner empty. A test creates the
// runner itself, after it has added users or written the settings file that the runner is to find
// at its start.
class RunnerAccount : public ::testing::Test {
protected:
    void TearDown() override {
        // A test may already have shut down and released its runner to read the files, so the
        // pointer can be null here.
        if (runner) runner->shutdown(true);
        runner.reset();
        // Poco's loggers are process-wide, and the empty name is the root, so this detaches the
        // channel from all of them. Otherwise a channel attached during one test would still be in
        // place for the next.
        Poco::Logger::setChannel("", nullptr);
    }
    std::string db() const { return folders.data() + "/dunmere.db"; }
    // Reads from a freshly built record and not from the database, so sealed values come back in
    // plain form. The "<absent>" default lets a test tell a missing field from one that is present
    // but empty. It needs a live runner.
    std::string value(const std::string& name) {
        return Nimbrel::recordValue(runner->getConfigRecords()[0], name, "<absent>");
    }
    // Sync data of the signed-in account: a selected folder, its records and status set, an
    // activity row.
    void seedSyncData() {
        execSql(db(), "insert into LIMITPATHS values ('/alice/Docs', '/home/alice/Docs', 0, 0, 0, 3, 300);");
        execSql(db(), "insert into SYNCFOLDERS values ('/alice/Docs', 'status');");
        execSql(db(),
                "insert into OBJECT (OBJID, TYPE, NAME, SYNCFOLDER, FULLPATH) values "
                "('0b9f1a5c-1d2e-4f3a-8b7c-6d5e4f3a2b1c', 0, 'a.txt', '/alice/Docs', '/alice/Docs/a.txt');");
        runner->getActivityDB()->addActivity(
            KwActivityPtr(new KwActivity(2, 1, "Downloaded", "/p", "a.txt")));
        // Set to "0" because clearing the account puts this value back to "1"; the tests can then
        // tell a kept selection from a reset one.
        runner->getSyncDB()->setConfig("APP", "LIMITSYNC", "0");
    }
    // A snapshot of what seedSyncData wrote: 1 for each count and "0" for limitSync while the data
    // is kept, 0 for each count and "1" once it is cleared.
    struct SyncData {
        long long limitPaths, folders, objects, activities;
        std::string limitSync;
    };
    // Counts rows in the files themselves, so the result does not depend on what the runner holds
    // in memory. Activities live in a database of their own, and a missing LIMITSYNC row would
    // read as an empty string.
    SyncData syncData() {
        return {queryInt(db(), "select count(*) from LIMITPATHS"),
                queryInt(db(), "select count(*) from SYNCFOLDERS"),
                queryInt(db(), "select count(*) from OBJECT"),
                queryInt(folders.data() + "/kwactivity.db", "select count(*) from ACTIVITY"),
                configRows(db())["APP/LIMITSYNC"]};
    }

    // Members are destroyed in reverse order, so the runner goes first, while its folders and the
    // server still exist. Keep the runner declared last.
    TestServer server;
    RunnerFolders folders;
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

// Pins the defaults of a record built before any account was saved. The account fields exist but
// are empty, while the policy and client fields already have values.
TEST_F(RunnerAccount, RecordOfAFreshDatabase) {
    runner = folders.makeRunner("trace", true);
    const auto first = runner->getConfigRecords();
    ASSERT_EQ(first.size(), 1u);
    const auto& r = *first[0];
    const std::map<std::string, std::string> expected = {{"url", ""},
                                                         {"profile", ""},
                                                         {"loginmode", ""},
                                                         {"password", ""},
                                                         {"sha1password", ""},
                                                         {"remoteans", ""},
                                                         {"os", ""},
                                                         {"disablemyfiles", "0"},
                                                         {"networkfoldername", "Network Folders"},
                                                         {"teamfoldername", "Team Folders"},
                                                         {"teamfolderaccount", ""},
                                                         {"uploadrestrictions", "php|php5"},
                                                         {"uploadrestrictionsfilename", ""},
                                                         {"disabledotdot", "1"},
                                                         {"disablesync", "0"},
                                                         {"RMC_CLIENT_DISP_NAME", "Ostrel"},
                                                         {"RMC_CLIENT_TYPE", "9"},
                                                         {"deleteapprovalpct", "10"},
                                                         {"maxthreads", "5"},
                                                         {"skipnewfolders", "1"},
                                                         {"language", "english"},
                                                         {"checkcrcfordocs", "0"},
                                                         {"kwscanmaxthreads", "5"},
                                                         {"kwscantype", "single"},
                                                         {"movetorecyclebin", "1"},
                                                         {"alertfreq", "24"}};
    for (const auto& e : expected) {
        // Stops with the field's name when it is missing; at() on the next line would throw
        // without saying which one.
        ASSERT_TRUE(r.count(e.first)) << e.first;
        EXPECT_EQ(r.at(e.first), e.second) << e.first;
    }
    // These three must be missing, not empty: nothing has supplied a device code, a frequency or a
    // proxy yet.
    EXPECT_FALSE(r.count("devauthcode"));
    EXPECT_FALSE(r.count("syncfrequency"));
    EXPECT_FALSE(r.count("httpproxyhost"));
    EXPECT_TRUE(std::regex_match(r.at("RMC_CLIENT_ID"), kUuid));
    EXPECT_TRUE(std::regex_match(r.at("RMC_CLIENT_APP_VERSION"), std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+")));
    EXPECT_EQ(r.at("hostname"), configRows(db())["config/hostname"]);
    // The client id is generated once and stored. A second record must carry the same id as the
    // first, and the database row must agree with both.
    EXPECT_EQ(Nimbrel::recordValue(runner->getConfigRecords()[0], "RMC_CLIENT_ID"), r.at("RMC_CLIENT_ID"));
    EXPECT_EQ(configRows(db())["config/RMC_CLIENT_ID"], r.at("RMC_CLIENT_ID"));
    EXPECT_EQ(runner->getServerUrl(), "");
    EXPECT_EQ(runner->getProfile(), "");
    EXPECT_EQ(runner->getNetworkFolderName(), "Network Folders");
    EXPECT_EQ(runner->getTeamFolderName(), "Team Folders");
    EXPECT_EQ(runner->getTeamFolderAccount(), "");
}

// Takes one account through four saves: the first, an unchanged one, a change of scheme and a
// change of host. Each step starts from what the previous one stored, so their order matters.
TEST_F(RunnerAccount, PasswordAccountSavedReadBackAndChangedToAnotherServer) {
    server.addUser("alice", "secret");
    runner = folders.makeRunner("trace", true);
    GuiEvents events;
    runner->saveAccount(account({{"url", server.url()},
                                 {"profile", "alice"},
                                 {"password", "secret"},
                                 {"sha1password", Brisel::Util::sha1Hex("secret")},
                                 {"loginmode", "0"},
                                 {"friendlyname", "Alices Laptop"},
                                 {"remoteans", "r"},
                                 {"os", "linux"}}));
    EXPECT_EQ(events.count(GUI_REFRESH_STATUS), 1);
    auto rows = configRows(db());
    EXPECT_EQ(rows["config/url"], server.url());
    EXPECT_EQ(rows["config/profile"], "alice");
    EXPECT_EQ(rows["config/friendlyname"], "Alices Laptop");
    // The hash was passed in but is stored as an empty row, while the plain password gets no row
    // at all. Only SALT and ENC carry the password.
    EXPECT_EQ(rows["config/sha1password"], "");
    EXPECT_FALSE(rows.count("config/password"));
    EXPECT_TRUE(std::regex_match(rows["config/SALT"], kUuid));
    EXPECT_TRUE(std::regex_match(rows["config/ENC"], std::regex("[A-Za-z0-9+/]+=*")));
    EXPECT_EQ(rows["config/remoteans"], "r");
    EXPECT_EQ(rows["config/os"], "linux");
    EXPECT_EQ(rows["config/loginmode"], "0");
    // The record opens the sealed form again, so callers see the plain password although the
    // database does not hold it.
    EXPECT_EQ(value("password"), "secret");
    EXPECT_EQ(value("devauthcode"), "<absent>");
    EXPECT_EQ(runner->getServerUrl(), server.url());
    EXPECT_EQ(runner->getProfile(), "alice");
    EXPECT_TRUE(runner->currentWorker());

    // The same password saved again: a new salt and a new sealed form.
    runner->saveAccount(runner->getConfigRecords());
    auto again = configRows(db());
    // A fresh salt for each save means that equal passwords do not give equal stored values.
    EXPECT_NE(again["config/SALT"], rows["config/SALT"]);
    EXPECT_NE(again["config/ENC"], rows["config/ENC"]);
    EXPECT_EQ(value("password"), "secret");

    // http -> https of the same address keeps the sync data.
    seedSyncData();
    std::string https = server.url();
    https.replace(0, 4, "https");
    // Starting from the current record carries the password along, so the save has something to
    // seal again.
    auto records = runner->getConfigRecords();
    (*records[0])["url"] = https;
    runner->saveAccount(records);
    SyncData kept = syncData();
    EXPECT_EQ(kept.limitPaths, 1);
    EXPECT_EQ(kept.folders, 1);
    EXPECT_EQ(kept.objects, 1);
    EXPECT_EQ(kept.activities, 1);
    EXPECT_EQ(kept.limitSync, "0");

    // Another host: the old account's folders, records, activity and selection go, also when the
    // scheme changes with it and the addresses differ in length by one only.
    records = runner->getConfigRecords();
    (*records[0])["url"] = "http://127.0.0.2:" + std::to_string(server.port());
    runner->saveAccount(records);
    SyncData cleared = syncData();
    EXPECT_EQ(cleared.limitPaths, 0);
    EXPECT_EQ(cleared.folders, 0);
    EXPECT_EQ(cleared.objects, 0);
    EXPECT_EQ(cleared.activities, 0);
    // The selection is set back to "1", not removed.
    EXPECT_EQ(cleared.limitSync, "1");
    EXPECT_EQ(runner->getServerUrl(), "http://127.0.0.2:" + std::to_string(server.port()));
    EXPECT_EQ(value("password"), "secret");
}

// Keeps the server the same and changes only the user, which must be enough to clear the sync
// data.
TEST_F(RunnerAccount, AnotherUserClearsTheOldAccountsSyncData) {
    server.addUser("alice", "secret");
    server.addUser("bob", "hunter2");
    runner = folders.makeRunner("trace", true);
    runner->saveAccount(account({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}}));
    seedSyncData();
    // The control step: saving the same user and server again must keep the data, so the clearing
    // further down can only come from the new profile.
    runner->saveAccount(account({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}}));
    EXPECT_EQ(syncData().objects, 1);
    runner->saveAccount(account({{"url", server.url()}, {"profile", "bob"}, {"password", "hunter2"}}));
    const SyncData after = syncData();
    EXPECT_EQ(after.objects, 0);
    EXPECT_EQ(after.limitPaths, 0);
    EXPECT_EQ(after.limitSync, "1");
    EXPECT_EQ(value("password"), "hunter2");
}

// With loginmode "1" the device code takes the place of the password: it is sealed with a salt and
// comes back under its own field name.
TEST_F(RunnerAccount, DeviceCodeAccount) {
    TestServer::User carol;
    carol.name = "carol";
    carol.deviceCode = "DEV-CODE-1";
    server.addUser(carol);
    runner = folders.makeRunner("trace", true);
    runner->saveAccount(account({{"url", server.url()},
                                 {"profile", "carol"},
                                 {"loginmode", "1"},
                                 {"devauthcode", "DEV-CODE-1"},
                                 {"sha1password", "x"}}));
    const auto rows = configRows(db());
    EXPECT_EQ(rows.at("config/sha1password"), "");
    EXPECT_TRUE(std::regex_match(rows.at("config/SALT"), kUuid));
    EXPECT_EQ(value("devauthcode"), "DEV-CODE-1");
    // The record offers just the secret that fits the login mode. The password is missing here, as
    // the device code is for a password account.
    EXPECT_EQ(value("password"), "<absent>");
    EXPECT_TRUE(runner->getServerStatus(true));
    // The name comes from the server's reply, which shows that the unsealed code really signed in
    // as this user.
    EXPECT_EQ(Nimbrel::recordValue(runner->getServerStatusRecords().at(0), "currentprofile"), "carol");

    // A password account without a password keeps no sealed form.
    runner->saveAccount(account({{"url", server.url()}, {"profile", "carol"}, {"sha1password", "abc"}}));
    // The rows remain but are emptied, so the sealed device code of the previous save does not
    // linger under an account that has no secret.
    const auto plain = configRows(db());
    EXPECT_EQ(plain.at("config/SALT"), "");
    EXPECT_EQ(plain.at("config/ENC"), "");
    EXPECT_EQ(plain.at("config/sha1password"), "");
    // Empty and not "<absent>": this is a password account again, just without a password.
    EXPECT_EQ(value("password"), "");
}

// Uses both secrets in sign-in, record building and settings calls at trace level, then searches
// the files left behind for them.
TEST_F(RunnerAccount, NoSecretInTheLogTheSettingsFileOrTheDatabase) {
    const std::string password = "Acc0untPass-9";
    const std::string proxyPassword = "Pr0xyPass-7";
    server.addUser("alice", password);
    // The proxy password starts out in plain text, so the test also covers its change to the
    // sealed form.
    writeSettings(folders.settingsFile(), {{"httpproxyuser", Variant("proxyuser")},
                                           {"httpproxypassword", Variant(proxyPassword)},
                                           {"ipcport", Variant("34330")}});
    runner = folders.makeRunner("trace");
    runner->saveAccount(account({{"url", server.url()}, {"profile", "alice"}, {"password", password}}));
    // A real sign-in is required here; without it the log could be free of the password merely
    // because it was never used.
    ASSERT_TRUE(runner->getServerStatus(true));
    runner->getConfigRecords();
    std::string host, port, user, proxy, language;
    int frequency = 0;
    bool notifications = false, white = false, central = false;
    runner->readGeneralSettings(host, port, user, proxy, frequency, notifications, white, language, central);
    EXPECT_EQ(proxy, proxyPassword);
    // The next write of the settings file seals the proxy password.
    runner->saveGeneralSettings(host, port, user, proxy, frequency, notifications, white, language, central);
    // Reading after the save shows that the sealed value opens again to the same password.
    runner->readGeneralSettings(host, port, user, proxy, frequency, notifications, white, language, central);
    EXPECT_EQ(proxy, proxyPassword);
    // The runner is gone before the files are read, so whatever it writes while shutting down is
    // searched too.
    runner->shutdown(true);
    runner.reset();

    // Each password is looked for as it is and in base64, and the account password also as its
    // SHA-1 hash, since an encoded or hashed copy would escape a plain search.
    const std::vector<std::string> secrets = {password, proxyPassword, base64(password),
                                              base64(proxyPassword), Brisel::Util::sha1Hex(password)};
    for (const std::string& file :
         std::vector<std::string>{folders.data() + "/syncfs.log", folders.settingsFile(), db(),
                                  folders.data() + "/kwactivity.db"}) {
        // A file that does not exist could not reveal anything, so its absence must fail the test
        // instead of passing it.
        ASSERT_TRUE(fileExists(file)) << file;
        const std::string bytes = readFile(file);
        for (const auto& secret : secrets)
            EXPECT_EQ(bytes.find(secret), std::string::npos) << file << ": " << secret;
    }
    // The marker shows that the proxy password was kept in sealed form and not simply dropped.
    EXPECT_NE(readFile(folders.settingsFile()).find("enc:"), std::string::npos);

    // The database opens nothing alone: its sealed password needs this installation's key file.
    const std::string enc = queryText(db(), "select VALUE from CONFIG where KEY='config' and NAME='ENC'");
    const std::string salt = queryText(db(), "select VALUE from CONFIG where KEY='config' and NAME='SALT'");
    TempDir elsewhere;
    writeFile(elsewhere / "dunmere.db", readFile(db()));
    // A value that cannot be opened gives an empty string. The next line is the control: the same
    // value and salt open with the runner's own folder.
    EXPECT_EQ(decryptString(enc, salt, elsewhere.path()), "");
    EXPECT_EQ(decryptString(enc, salt, folders.data()), password);
}

// Writes the account rows by hand with a plain password, then starts a second runner on the same
// folders and checks that the plain form is gone.
TEST_F(RunnerAccount, PlainPasswordOfAnOlderFileIsSealedOnce) {
    server.addUser("alice", "legacy-pw");
    {
        auto first = folders.makeRunner("trace", true);
        // This local name hides the fixture's db() inside the block. The block also ends the first
        // runner and releases this handle before the second runner opens the same database.
        auto db = first->getSyncDB();
        db->setConfig("config", "url", server.url());
        db->setConfig("config", "profile", "alice");
        db->setConfig("config", "password", "legacy-pw");
        db->setConfig("config", "sha1password", Brisel::Util::sha1Hex("legacy-pw"));
        // A plain row is still readable through the record, so an account stored this way keeps
        // working.
        EXPECT_EQ(Nimbrel::recordValue(first->getConfigRecords()[0], "password"), "legacy-pw");
    }
    runner = folders.makeRunner("trace", true);
    const auto rows = configRows(db());
    EXPECT_FALSE(rows.count("config/password"));
    EXPECT_EQ(rows.at("config/sha1password"), "");
    EXPECT_TRUE(std::regex_match(rows.at("config/SALT"), kUuid));
    EXPECT_FALSE(rows.at("config/ENC").empty());
    EXPECT_EQ(value("password"), "legacy-pw");
    // Signs in with the password taken from the sealed form, which shows that the conversion did
    // not damage it.
    EXPECT_TRUE(runner->getServerStatus(false));
    EXPECT_EQ(runner->getServerStatusRecords().size(), 1u);
    // Searches the raw bytes and not the rows, because a database file can still hold the content
    // of a deleted row.
    EXPECT_EQ(readFile(db()).find("legacy-pw"), std::string::npos);
}

// Runs one runner through a table of accounts and checks for each the return value, the error
// line, the events and whether status records were kept.
TEST_F(RunnerAccount, ServerStatusSignInOutcomes) {
    server.addUser("alice", "secret");
    TestServer::User pending;
    pending.name = "pat";
    pending.deviceCode = "GOOD";
    server.addUser(pending);
    TestServer::User expired;
    expired.name = "eve";
    expired.deviceCode = "OLD";
    expired.deviceCodeExpired = true;
    server.addUser(expired);

    struct Case {
        std::map<std::string, std::string> account;
        // True does not mean signed in. An expired device code and an unreachable server also
        // return true, with no records; a wrong password or a wrong code returns false.
        bool result;
        const char* errorLine;  // "" for none of the sign-in lines
        int expiredEvents;
        bool records;
    };
    // Nothing is expected to listen on this port, so the case stands for a server that cannot be
    // reached rather than one that refuses the account.
    const std::string unreachable = "http://127.0.0.1:1";
    // The successful case must stay last. Its records outlive a later failure, which could upset
    // the empty expectation of a case placed after it, and the check below the loop relies on
    // them.
    const Case cases[] = {
        {{{"url", server.url()}, {"profile", "alice"}, {"password", "wrong"}}, false, "Bad Login", 0, false},
        {{{"url", server.url()}, {"profile", "pat"}, {"loginmode", "1"}, {"devauthcode", "BAD"}},
         false,
         "Invalid Auth Code Required",
         0,
         false},
        {{{"url", server.url()}, {"profile", "eve"}, {"loginmode", "1"}, {"devauthcode", "OLD"}},
         true,
         "Device Auth Code Session Timeout",
         1,
         false},
        {{{"url", unreachable}, {"profile", "alice"}, {"password", "secret"}}, true, "", 0, false},
        {{{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}}, true, "", 0, true},
    };
    runner = folders.makeRunner("trace", true);
    for (const auto& c : cases) {
        Nimbrel::SAXRecord record = Nimbrel::makeSAXRecord();
        for (const auto& f : c.account) (*record)[f.first] = f.second;
        (*record)["disablesync"] = "1";  // no worker: only the status call signs in
        runner->saveAccount({record});
        // Both captures start after the save, so they count what the status call causes and not
        // the refresh event that saving can send.
        GuiEvents events;
        LogCapture log;
        EXPECT_EQ(runner->getServerStatus(true), c.result) << c.account.at("profile");
        const auto errors = log.texts(Poco::Message::PRIO_ERROR);
        // Every known line is counted for each case: the expected one must appear exactly once and
        // the others not at all. No case expects the 2FA line.
        for (const char* line : {"is2FA Required", "Bad Login", "Invalid Auth Code Required",
                                 "Device Auth Code Session Timeout"})
            EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string(line)),
                      std::string(line) == c.errorLine ? 1 : 0)
                << c.account.at("profile") << ": " << line;
        EXPECT_EQ(events.count(GUI_DEVICE_SESSION_EXPIRED), c.expiredEvents);
        // The refresh event is tied to new records, not to the return value: the two cases that
        // return true without records must not send it.
        EXPECT_EQ(events.count(GUI_REFRESH_STATUS), c.records ? 1 : 0);
        EXPECT_EQ(runner->getServerStatusRecords().empty(), !c.records);
    }
    // A later failure keeps the records of the last successful fetch.
    runner->saveAccount(
        account({{"url", server.url()}, {"profile", "alice"}, {"password", "wrong"}, {"disablesync", "1"}}));
    EXPECT_FALSE(runner->getServerStatus(true));
    // The one record is from the last case of the loop; the failed sign-in neither removed it nor
    // added another.
    EXPECT_EQ(runner->getServerStatusRecords().size(), 1u);
}

// Follows the server's values into the database and into the date format, first with storing
// switched on and at the end with it off.
TEST_F(RunnerAccount, ServerPolicyAndDateFormat) {
    server.addUser("alice", "secret");
    // The first list sets fields of the reply and the second names fields to leave out, here so
    // that the local team folder name has nothing to replace it.
    server.setStatusFields({{"uploadrestrictions", "exe"}, {"disablemyfiles", "1"}}, {"teamfoldername"});
    runner = folders.makeRunner("trace", true);
    runner->saveAccount(account({{"url", server.url()},
                                 {"profile", "alice"},
                                 {"password", "secret"},
                                 {"teamfoldername", "Our Team"},
                                 {"networkfoldername", "Shares"}}));
    // Saving an account does not fetch the status; the records stay empty until getServerStatus is
    // called.
    EXPECT_TRUE(runner->getServerStatusRecords().empty());

    ASSERT_TRUE(runner->getServerStatus(true));
    auto rows = configRows(db());
    EXPECT_EQ(rows["config/uploadrestrictions"], "exe");
    EXPECT_EQ(rows["config/disablemyfiles"], "1");
    EXPECT_EQ(rows["config/disabledotdot"], "0");
    // The server's value replaces the saved "Shares", whereas "Our Team" survives on the next line
    // because the reply has no such field.
    EXPECT_EQ(rows["config/networkfoldername"], "Network Folders");
    EXPECT_EQ(rows["config/teamfoldername"], "Our Team");
    // The result when the server names no format. In Poco's notation %h is the 12-hour clock and
    // %A is AM or PM, giving for example "Mar 05, 2024 02:30 PM"; strftime would read %A as a
    // weekday.
    EXPECT_EQ(runner->getDateTimeFormat(), "%b %d, %Y %h:%M %A");

    server.setStatusFields({{"dateformat", "dd.MM.yyyy"}, {"timeformat", "HH:mm"}});
    ASSERT_TRUE(runner->getServerStatus(true));
    // The server's pattern is translated piece by piece and the separators are kept. Case matters:
    // MM is the month and becomes %m, mm is the minutes and becomes %M.
    EXPECT_EQ(runner->getDateTimeFormat(), "%d.%m.%Y %H:%M");
    // With the specific formats left out of the reply, the default fields take over; "ss" becomes
    // %S.
    server.setStatusFields({{"defaultdateformat", "yyyy-MM-dd"}, {"defaulttimeformat", "HH:mm:ss"}},
                           {"dateformat", "timeformat"});
    ASSERT_TRUE(runner->getServerStatus(true));
    EXPECT_EQ(runner->getDateTimeFormat(), "%Y-%m-%d %H:%M:%S");

    // Without storing the policy only the kept records change.
    server.setStatusFields({{"uploadrestrictions", "bat"}, {"dateformat", "dd/MM/yyyy"}});
    GuiEvents events;
    ASSERT_TRUE(runner->getServerStatus(false));
    EXPECT_EQ(configRows(db())["config/uploadrestrictions"], "exe");
    // The new date format is not taken over either, so it belongs to what the argument true
    // stores.
    EXPECT_EQ(runner->getDateTimeFormat(), "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(Nimbrel::recordValue(runner->getServerStatusRecords().at(0), "uploadrestrictions"), "bat");
    // The refresh event is sent even when nothing is stored, because the kept records did change.
    EXPECT_EQ(events.count(GUI_REFRESH_STATUS), 1);
}

// The server accepts the e-mail address for signing in but knows the user by another name, which
// the profile has to take on.
TEST_F(RunnerAccount, ProfileSignedInByEmailTakesTheServersUserName) {
    server.addUser("alice", "secret");
    server.setProfile("alice", "alice@example.org", "Alice");
    runner = folders.makeRunner("trace", true);
    runner->saveAccount(
        account({{"url", server.url()}, {"profile", "alice@example.org"}, {"password", "secret"}}));
    // Saving keeps the address as it was entered; the status call below is what replaces it, even
    // though it is told not to store the policy.
    EXPECT_EQ(runner->getProfile(), "alice@example.org");
    ASSERT_TRUE(runner->getServerStatus(false));
    EXPECT_EQ(runner->getProfile(), "alice");

    // A profile without "@" is never replaced.
    server.addUser("bob", "pw");
    runner->saveAccount(account({{"url", server.url()}, {"profile", "bob"}, {"password", "pw"}}));
    EXPECT_EQ(runner->getProfile(), "bob");
}

// Separates the settings that act at once from those read only when a runner starts. The file is
// written first because the runner must find it at its start.
TEST_F(RunnerAccount, ProxyComesFromTheSettingsFileAndReachesTheRecord) {
    writeSettings(folders.settingsFile(), {{"httpproxyhost", Variant("proxy.example.org")},
                                           {"httpproxyport", Variant("3128")},
                                           {"httpproxyuser", Variant("pu")},
                                           {"httpproxypassword", Variant("pp")}});
    runner = folders.makeRunner("trace", true);
    EXPECT_EQ(value("httpproxypassword"), "pp");
    runner->saveGeneralSettings("proxy.example.org", "3128", "pu", "new-pp", 60, true, false, "german", true);
    // The new proxy password reaches the record without a restart, while the language further down
    // still has its old value.
    EXPECT_EQ(value("httpproxypassword"), "new-pp");
    EXPECT_FALSE(runner->notificationsEnabled());
    EXPECT_EQ(value("allowcentralmgmt"), "1");
    EXPECT_EQ(value("syncfrequency"), "<absent>");  // taken at the next start
    EXPECT_EQ(value("language"), "english");
    // Released on its own line on purpose: a direct assignment would build the new runner before
    // destroying the old one, and both would use the same folders at once.
    runner.reset();
    runner = folders.makeRunner("trace", true);
    EXPECT_EQ(value("httpproxypassword"), "new-pp");
    // The frequency of 60 and the language were saved earlier but show up only now, with the new
    // runner.
    EXPECT_EQ(value("syncfrequency"), "60");
    EXPECT_EQ(value("language"), "german");
}
