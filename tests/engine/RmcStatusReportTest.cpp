// The status report's exact bytes (health code and record XML) for the client's states: no
// account, sync off, selective sync with and without folders, the limits and their schedule, the
// free space known or not.
#include <Poco/Environment.h>
#include <gtest/gtest.h>

#include "RunnerTestSupport.h"
#include "connector/BandwidthLimiter.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// Both strings are joined in as they are, without escaping, so a row of the table must give its
// values in the escaped form that the report is expected to send.
std::string record(const std::string& name, const std::string& value) {
    return "<record><name>" + name + "</name><value>" + value + "</value></record>";
}

// Rows are filled by position: a field added or moved here shifts the meaning of every row below.
// The fields up to freeSpace set the client up, the last three are what the report must give back.
struct Case {
    const char* what;
    bool account;
    std::map<std::string, std::string> config;  // CONFIG rows "KEY/NAME"
    std::vector<KwLimitPath> folders;
    // In order: global upload and download, alternative upload and download, start, end, day of
    // the week. A limit of -1 is expected to read as no limit, so (-1, 7, 3, -1, ...) is 7 KiB/s
    // for global download and 3 KiB/s for alternative upload.
    KwBandwidthSchedule limits;
    bool allowCentralMgmt;
    const char* freeSpace;  // null: cannot be read
    // False is expected just for the client without an account, and even that row expects a health
    // code and a payload.
    bool result;
    std::string health;
    // A list of pairs and not a map, because the order is part of the bytes compared. The rows
    // keep the names in byte order, which puts the capitals before the names starting with
    // "attr:".
    std::vector<std::pair<std::string, std::string>> entries;  // in the payload's order
};

// A disabled folder is stored like the others but must stay out of "Selected Folders:". Of the
// three in the third row, "/alice/Off" is missing from the expected value, and each of the other
// two is followed by a bar.
KwLimitPath folder(const std::string& path, bool disabled = false) {
    KwLimitPath p;
    p.path = path;
    p.localPath = "/home/alice/sync" + path;
    p.syncDisabled = disabled;
    return p;
}

}  // namespace

TEST(RmcStatusReport, ExactBytesForEachState) {
    const std::string mac = Poco::Environment::nodeId();
    // Six pairs of hex digits and five colons make 17 characters. The value differs from machine
    // to machine, so it is read here and not written into the rows.
    ASSERT_EQ(mac.size(), 17u);
    const std::string noLimits = "No Rate Limits Set";
    // Health "2" goes with no account or sync off, "1" with selective sync that has no folder, "0"
    // with an empty status. The second row meets two of these conditions, and sync off must win.
    // The schedule record is expected only where an alternative limit is set; day 3 reads as
    // Wednesday and -1 as every day.
    const Case cases[] = {
        {"no account",
         false,
         {},
         {},
         KwBandwidthSchedule(),
         false,
         "1.00 GB",
         false,
         "2",
         {{"attr:Status", "WARNING: Account not logged in"}}},
        {"sync off, selective sync on with no folder, my files off",
         true,
         {{"config/disablesync", "1"}, {"config/disablemyfiles", "1"}},
         {},
         KwBandwidthSchedule(),
         false,
         "12.34 GB",
         true,
         "2",
         {{"Available Disk Space:", "12.34 GB"},
          {"Bandwidth Limits (Alternative)", noLimits},
          {"Bandwidth Limits (Global)", noLimits},
          {"Mac Address:", mac},
          {"Realtime:", "0 B, 0 files"},
          {"Remote Management:", "Disabled"},
          {"Selected Folders:", ""},
          {"Sync:", "Disabled"},
          {"attr:Status", "WARNING: Sync is disabled, nothing will be synced"},
          {"attr:accountloggedin", "1"},
          {"attr:disablemyfiles", "Enabled"}}},
        {"two selected folders with special characters, a global upload limit, no free space",
         true,
         {},
         {folder("/alice/A & B"), folder("/alice/Off", true), folder("/alice/<C>\x01")},
         KwBandwidthSchedule(100, -1, -1, -1, "", "", -1),
         true,
         nullptr,
         true,
         "0",
         {{"Bandwidth Limits (Alternative)", noLimits},
          {"Bandwidth Limits (Global)",
           "Global Upload Rate Limit        : 100 KiB/s\n, Global Download Rate Limit      : No limit "
           "applied\n"},
          {"Mac Address:", mac},
          {"Realtime:", "0 B, 0 files"},
          {"Remote Management:", "Enabled"},
          {"Selected Folders:", "/alice/A &amp; B|/alice/&lt;C&gt;&#x01;|"},
          {"Sync:", "Enabled"},
          {"attr:Status", ""},
          {"attr:accountloggedin", "1"},
          {"attr:disablemyfiles", "Disabled"}}},
        {"selective sync with no folder, only an alternative download limit",
         true,
         {},
         {},
         KwBandwidthSchedule(-1, -1, -1, 50, "01:00:00", "02:30:00", 3),
         false,
         "512 B",
         true,
         "1",
         {{"Alternative Bandwidth Limits Schedule", "Every Wednesday @ 01:00:00-02:30:00\n"},
          {"Available Disk Space:", "512 B"},
          {"Bandwidth Limits (Alternative)",
           "Alternative Upload Rate Limit   : No limit applied\n, Alternative Download Rate Limit : 50 "
           "KiB/s\n"},
          {"Bandwidth Limits (Global)", noLimits},
          {"Mac Address:", mac},
          {"Realtime:", "0 B, 0 files"},
          {"Remote Management:", "Disabled"},
          {"Selected Folders:", ""},
          {"Sync:", "Enabled"},
          {"attr:Status", "WARNING: Selective Sync is enabled but no folders have been selected"},
          {"attr:accountloggedin", "1"},
          {"attr:disablemyfiles", "Disabled"}}},
        {"selective sync off: the stored folders are not reported",
         true,
         {{"APP/LIMITSYNC", "0"}},
         {folder("/alice/A")},
         KwBandwidthSchedule(-1, 7, 3, -1, "22:00:00", "06:00:00", -1),
         false,
         "3 KB",
         true,
         "0",
         {{"Alternative Bandwidth Limits Schedule", "Everyday @ 22:00:00-06:00:00\n"},
          {"Available Disk Space:", "3 KB"},
          {"Bandwidth Limits (Alternative)",
           "Alternative Upload Rate Limit   : 3 KiB/s\n, Alternative Download Rate Limit : No limit "
           "applied\n"},
          {"Bandwidth Limits (Global)",
           "Global Upload Rate Limit        : No limit applied\n, Global Download Rate Limit      : 7 "
           "KiB/s\n"},
          {"Mac Address:", mac},
          {"Realtime:", "0 B, 0 files"},
          {"Remote Management:", "Disabled"},
          {"Selected Folders:", ""},
          {"Sync:", "Enabled"},
          {"attr:Status", ""},
          {"attr:accountloggedin", "1"},
          {"attr:disablemyfiles", "Disabled"}}},
    };
    for (const auto& c : cases) {
        // The checks on the report do not end the loop when they fail, so this text is what tells
        // which row a failure belongs to.
        SCOPED_TRACE(c.what);
        // The options carry a bare pointer to the limiter, so it is declared before the runner and
        // is destroyed after it.
        Nimbrel::BandwidthLimiter limiter;
        RunnerFolders folders;
        KwAppRunnerOptions options;
        options.bandwidthLimiter = &limiter;
        const char* freeSpace = c.freeSpace;
        options.diskFreeSpace = [freeSpace](std::string& text) {
            // With no figure to give, the text is left alone and false is returned; the report
            // must then drop the disk space record altogether, not send it empty.
            if (!freeSpace) return false;
            text = freeSpace;
            return true;
        };
        auto runner = folders.makeRunner("trace", true, "", options);
        auto db = runner->getSyncDB();
        if (c.account) {
            // The account is written straight into the database, so no sign-in takes place and no
            // test server is needed.
            db->setConfig("config", "url", "http://127.0.0.1:1");
            db->setConfig("config", "profile", "alice");
        }
        for (const auto& [key, value] : c.config) {
            // "config/disablesync" becomes section "config" and name "disablesync". Each key needs
            // its slash: without one, npos + 1 wraps to 0 and the whole key would serve as both
            // section and name.
            const std::size_t slash = key.find('/');
            db->setConfig(key.substr(0, slash), key.substr(slash + 1), value);
        }
        // The list is stored even where APP/LIMITSYNC is 0; that row shows that a stored folder
        // alone does not get into the report.
        KwLimitPathList paths;
        for (const auto& p : c.folders) paths.emplace_back(p.path, p);
        db->setLimitPaths(paths);
        const KwBandwidthSchedule& l = c.limits;
        runner->setBandwidthSchedule(l.globalUpload, l.globalDownload, l.altUpload, l.altDownload,
                                     l.altFromTime, l.altToTime, l.altDayOfWeek);
        // Only the last argument matters to the report checked here. The other rows skip the call
        // and so cover the state before any such setting was saved, expected as "Disabled".
        if (c.allowCentralMgmt)
            runner->saveGeneralSettings("", "", "", "", 120, false, false, "english", true);

        // The start values match no expected text, so a report that returns without writing one of
        // the two strings fails.
        std::string health = "unset", payload = "unset";
        EXPECT_EQ(runner->getStatusReport(health, payload), c.result);
        // The payload is compared as one string: a record that is missing, added or out of order
        // fails just as a wrong value does.
        std::string expected = "<dunmere>";
        for (const auto& [name, value] : c.entries) expected += record(name, value);
        expected += "</dunmere>";
        EXPECT_EQ(health, c.health);
        EXPECT_EQ(payload, expected);
        runner->shutdown(true);
    }
}
