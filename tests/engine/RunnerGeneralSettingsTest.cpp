// The general and bandwidth groups of the settings file: read with their defaults, saved without
// losing the file's other keys, and never saved over a file that could not be read.
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RunnerTestSupport.h"
#include "connector/MwDefaultCfg.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

// Receives the general group by reference. The fields start with values that differ from the
// defaults the tests expect, such as -7 against a frequency of 120, so a test can tell a field
// that was written from one that was left alone.
struct General {
    std::string host = "h?", port = "p?", user = "u?", password = "pw?", language = "l?";
    int frequency = -7;
    bool notifications = true, whiteIcon = true, central = true;
    void readFrom(KwAppRunner& runner) {
        runner.readGeneralSettings(host, port, user, password, frequency, notifications, whiteIcon, language,
                                   central);
    }
};

// The same device for the bandwidth group: 7 and the marked strings stand out against the defaults
// -1 and empty.
struct Bandwidth {
    std::int64_t gu = 7, gd = 7, au = 7, ad = 7;
    std::string from = "f?", to = "t?";
    int day = 7;
    void readFrom(KwAppRunner& runner) { runner.readBandwidthSettings(gu, gd, au, ad, from, to, day); }
};

// Name -> "type:value" of every entry of the file.
std::map<std::string, std::string> entries(const std::string& path) {
    // The kind is part of the text, so a number saved as a string is caught: 300 must come back as
    // "int:300", not as "string:300".
    VariantRow row;
    std::map<std::string, std::string> out;
    // An unreadable file gives one marker entry instead of an empty map, so a comparison or a
    // count fails visibly.
    if (!row.readXmlFile(path)) return {{"<unreadable>", ""}};
    for (const auto& e : row.entries()) {
        const Variant& v = e.second;
        switch (v.kind()) {
            case Variant::KIND_BOOL:
                out[e.first] = std::string("bool:") + (v.getBool() ? "1" : "0");
                break;
            case Variant::KIND_INT:
                out[e.first] = "int:" + std::to_string(v.getInt());
                break;
            case Variant::KIND_INT64:
                out[e.first] = "int64:" + std::to_string(v.getInt64());
                break;
            case Variant::KIND_STRING:
                out[e.first] = "string:" + v.getString();
                break;
            default:
                out[e.first] = "other";
                break;
        }
    }
    return out;
}

class RunnerGeneralSettings : public ::testing::Test {
protected:
    // The runner is made before a test writes its settings file, so the read calls in the tests
    // show what is in the file at that moment, not what it held at construction.
    void SetUp() override { runner = folders.makeRunner("trace", true); }
    void TearDown() override { runner.reset(); }
    RunnerFolders folders;
    // Declared after the folders, so it is destroyed before them even if TearDown did not reset
    // it.
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

TEST_F(RunnerGeneralSettings, ReadingGivesTheDefaultsForMissingKeys) {
    General g;
    g.readFrom(*runner);
    EXPECT_EQ(g.host, "");
    EXPECT_EQ(g.port, "");
    EXPECT_EQ(g.user, "");
    EXPECT_EQ(g.password, "");
    EXPECT_EQ(g.language, "");
    // A missing frequency reads as 120, while a missing central management switch reads as false,
    // overwriting the true it started with.
    EXPECT_EQ(g.frequency, 120);
    EXPECT_FALSE(g.central);
    EXPECT_TRUE(g.notifications);  // the caller's values stay
    EXPECT_TRUE(g.whiteIcon);

    Bandwidth b;
    b.readFrom(*runner);
    EXPECT_EQ(b.gu, -1);
    EXPECT_EQ(b.gd, -1);
    EXPECT_EQ(b.au, -1);
    EXPECT_EQ(b.ad, -1);
    EXPECT_EQ(b.from, "");
    EXPECT_EQ(b.to, "");
    EXPECT_EQ(b.day, -1);
}

TEST_F(RunnerGeneralSettings, SavingKeepsEveryOtherKey) {
    // The first three keys lie outside the general group and have three different kinds, all of
    // which must survive. The language belongs to the group, so "french" is to be replaced.
    writeSettings(folders.settingsFile(), {{"ipcport", Variant("34330")},
                                           {"globalbwforupload", Variant(512LL)},
                                           {"maxthreads", Variant(3)},
                                           {"language", Variant("french")}});
    runner->saveGeneralSettings("proxy", "3128", "pu", "", 300, true, false, "german", true);
    const auto written = entries(folders.settingsFile());
    // The whole map is compared: 3 foreign keys and 9 of the group make 12 entries, so a lost or
    // extra key fails too. The empty proxy password is stored as an empty string, without the
    // "enc:" of a sealed one.
    EXPECT_EQ(written, (std::map<std::string, std::string>{{"ipcport", "string:34330"},
                                                           {"globalbwforupload", "int64:512"},
                                                           {"maxthreads", "int:3"},
                                                           {"httpproxyhost", "string:proxy"},
                                                           {"httpproxyport", "string:3128"},
                                                           {"httpproxyuser", "string:pu"},
                                                           {"httpproxypassword", "string:"},
                                                           {"syncfrequency", "int:300"},
                                                           {"disablenotifications", "bool:1"},
                                                           {"usewhiteprogressicon", "bool:0"},
                                                           {"language", "string:german"},
                                                           {"allowcentralmgmt", "bool:1"}}));
    General g;
    g.readFrom(*runner);
    EXPECT_EQ(g.frequency, 300);
    EXPECT_EQ(g.language, "german");
    // Despite its name this field carries "disablenotifications", so true means that notifications
    // are off.
    EXPECT_TRUE(g.notifications);
    EXPECT_FALSE(g.whiteIcon);

    // Day 0 is a value of its own and must not be confused with -1, the default for a missing day.
    runner->saveBandwidthSettings(100, 200, 10, 20, "22:00:00", "06:00:00", 0);
    const auto both = entries(folders.settingsFile());
    // The 512 written at the start is now replaced, as this key belongs to the bandwidth group.
    EXPECT_EQ(both.at("globalbwforupload"), "int64:100");
    EXPECT_EQ(both.at("altbwfordownload"), "int64:20");
    EXPECT_EQ(both.at("altbwfromtime"), "string:22:00:00");
    EXPECT_EQ(both.at("altbwschedule_dayofweek"), "int:0");
    // Saving one group must not undo the other: the language saved a moment ago is still there.
    EXPECT_EQ(both.at("language"), "string:german");
    EXPECT_EQ(both.at("ipcport"), "string:34330");
    // The schedule in memory follows the save at once, with no restart of the runner.
    EXPECT_EQ(runner->getBandwidthSchedule(),
              KwBandwidthSchedule(100, 200, 10, 20, "22:00:00", "06:00:00", 0));
    Bandwidth b;
    b.readFrom(*runner);
    EXPECT_EQ(b.ad, 20);
    EXPECT_EQ(b.to, "06:00:00");
    EXPECT_EQ(b.day, 0);
}

TEST_F(RunnerGeneralSettings, SavingWithoutAFileWritesOnlyTheGroup) {
    ::unlink(folders.settingsFile().c_str());
    LogCapture log;
    runner->saveGeneralSettings("", "", "", "", 120, false, true, "", false);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG, "Unable to read syncclientconfig.xml, creating one"));
    // Just the nine general keys; defaults of other groups are not written along.
    EXPECT_EQ(entries(folders.settingsFile()).size(), 9u);
    ::unlink(folders.settingsFile().c_str());
    runner->saveBandwidthSettings(1, 2, 3, 4, "", "", -1);
    // Four limits, two times and the day make seven.
    EXPECT_EQ(entries(folders.settingsFile()).size(), 7u);
}

TEST_F(RunnerGeneralSettings, DamagedFileIsKeptAsideOnSave) {
    // The text breaks off inside its first entry, so the file exists but cannot be parsed.
    writeFile(folders.settingsFile(), "<variantrow><rowentry><name>ipcport</name><type>string");
    // Damage does not block the save: the old text moves to ".bad" byte for byte and a new file
    // takes its place, so nothing is silently lost.
    EXPECT_TRUE(runner->saveGeneralSettings("", "", "", "", 90, false, false, "", false));
    EXPECT_EQ(readFile(folders.settingsFile() + ".bad"),
              "<variantrow><rowentry><name>ipcport</name><type>string");
    EXPECT_EQ(entries(folders.settingsFile()).at("syncfrequency"), "int:90");
}

TEST_F(RunnerGeneralSettings, FileThatCannotBeReadIsNotSavedOver) {
    ::unlink(folders.settingsFile().c_str());
    // A folder in the file's place makes reading fail even for root, which a change of permissions
    // would not.
    makeDirs(folders.settingsFile());
    LogCapture log;
    EXPECT_FALSE(runner->saveGeneralSettings("proxy", "8080", "", "", 60, true, false, "", true));
    runner->saveBandwidthSettings(5, 6, -1, -1, "", "", -1);
    struct stat st;
    ASSERT_EQ(::stat(folders.settingsFile().c_str(), &st), 0);
    // The folder is still there, so it was neither replaced nor moved aside as a damaged file
    // would be.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // One message for the general save and one for the bandwidth save.
    EXPECT_EQ(log.count("the settings are not saved"), 2);
    // A general save that did not happen changes nothing in memory either (its dialog reports
    // the failure); the bandwidth limits still hold for this run.
    EXPECT_TRUE(runner->notificationsEnabled());
    // The record would carry the proxy host had the refused save reached memory.
    EXPECT_EQ(runner->getConfigRecords()[0]->count("httpproxyhost"), 0u);
    EXPECT_EQ(runner->getBandwidthSchedule().globalDownload, 6);
}

TEST_F(RunnerGeneralSettings, ValuesOfTheWrongKindReadAsTheirDefaults) {
    // A string where a number belongs, an int for a bool, an int for an int64 and an int64 for an
    // int: the values are not converted, even where the number would fit. Only the language has
    // the right kind.
    writeSettings(folders.settingsFile(), {{"syncfrequency", Variant("60")},
                                           {"allowcentralmgmt", Variant(1)},
                                           {"globalbwforupload", Variant(64)},
                                           {"altbwschedule_dayofweek", Variant(3LL)},
                                           {"language", Variant("dutch")}});
    LogCapture log;
    General g;
    g.readFrom(*runner);
    EXPECT_EQ(g.frequency, 120);
    EXPECT_FALSE(g.central);
    EXPECT_EQ(g.language, "dutch");
    Bandwidth b;
    b.readFrom(*runner);
    EXPECT_EQ(b.gu, -1);
    EXPECT_EQ(b.day, -1);
    // Two wrong kinds in each group give one warning apiece, 2 + 2 = 4; the language adds none.
    EXPECT_EQ(log.texts(Poco::Message::PRIO_WARNING).size(), 4u);
}

TEST_F(RunnerGeneralSettings, ExpandPathFillsThePlaceholders) {
    LogCapture log;
    EXPECT_EQ(runner->expandPath("/srv/homes/${USERID}", "jdoe"), "/srv/homes/jdoe");
    EXPECT_EQ(log.count("Expanding Path : /srv/homes/${USERID} to /srv/homes/jdoe"), 1);
    // An empty user id is filled in as it is, and the double slash it leaves is not tidied.
    EXPECT_EQ(runner->expandPath("/srv/${USERID}/x", ""), "/srv//x");
    // These two placeholders come from the user running the program, so the id "x" passed here
    // does not appear.
    EXPECT_EQ(runner->expandPath("${USER}/${HOME}", "x"),
              Nimbrel::getCurrentUserName() + "/" + Nimbrel::getDocumentsFolder());
    // The count so far is the base line: a path without placeholders returns unchanged and adds no
    // log line.
    const int lines = log.count("Expanding Path");
    EXPECT_EQ(runner->expandPath("/plain/path", "jdoe"), "/plain/path");
    EXPECT_EQ(log.count("Expanding Path"), lines);
}

// The connector reads "allowplainhttp" from the account record: the record carries the settings
// file's value, so every connector the engine or the desktop program builds applies one switch.
TEST_F(RunnerGeneralSettings, AccountRecordCarriesThePlainHttpSwitch) {
    // With the key missing from the settings file the record says "0", so plain HTTP has to be
    // switched on explicitly.
    EXPECT_EQ(Nimbrel::recordValue(runner->getConfigRecords()[0], "allowplainhttp"), "0");
    // The first runner goes before the file is written, so the second one is built with the new
    // settings in place.
    runner.reset();
    writeSettings(folders.settingsFile(), {{"allowplainhttp", Variant(true)}});
    runner = folders.makeRunner("trace", true);
    EXPECT_EQ(Nimbrel::recordValue(runner->getConfigRecords()[0], "allowplainhttp"), "1");
}
