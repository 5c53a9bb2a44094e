// The log file: its line format, the level names, the start-up banner, rotation and the file's
// permissions, and the cases in which no log file is written.
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "dunmere/engine/runner/RunnerLogging.h"
#include "support/TestSupport.h"
#include "synccore/VariantRow.h"

using namespace Brisel::Sync;
using namespace dunmere::test;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

namespace {

// Must match the logged text character for character, as the format test compares the whole
// message with it.
const char* const kBanner = "***********===== FILESERVER FOLDER SYNC CLIENT LOG STARTUP =====**********";

// The loggers are shared by the whole process and setupLogging changes them. The fixture therefore
// notes the root logger's channel and level before each test and puts them back afterwards, so
// that later tests do not log into a folder that is gone.
class RunnerLogging : public ::testing::Test {
protected:
    void SetUp() override {
        oldChannel = Poco::Logger::root().getChannel();
        oldLevel = Poco::Logger::root().getLevel();
    }
    void TearDown() override {
        // The empty name stands for the root and every logger below it, so loggers the tests
        // created, such as "Sync", are put back as well.
        Poco::Logger::setChannel("", oldChannel);
        Poco::Logger::setLevel("", oldLevel);
    }
    // Writes every value as a string, numbers included, which is how the rotation settings are
    // given here.
    std::string settingsWith(const std::map<std::string, std::string>& values) {
        VariantRow row;
        for (const auto& v : values) row[v.first] = Variant(v.second);
        const std::string path = dir / "syncclientconfig.xml";
        EXPECT_TRUE(row.writeXmlFile(path));
        return path;
    }
    std::vector<std::string> logLines(const std::string& folder) {
        std::istringstream in(readFile(folder + "/syncfs.log"));
        std::vector<std::string> lines;
        // A final line break adds no empty line, so the size is the number of lines logged.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    int mode(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    TempDir dir;
    Poco::Channel::Ptr oldChannel;
    int oldLevel = 0;
};

}  // namespace

TEST_F(RunnerLogging, LineFormatIsDateTimeThreadPriorityAndText) {
    // The date is taken before and after logging and either may match, so the test also holds when
    // midnight passes in between.
    const std::string before = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%m-%d-%y");
    setupLogging(dir.path(), "trace", dir / "none.xml");
    Poco::Logger::root().information("hello there");
    // A named logger writes to the same file as the root, and its name does not appear in the
    // line.
    Poco::Logger::get("Sync").warning("from the sync logger");
    Poco::Logger::root().trace("a trace line");
    const std::string after = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%m-%d-%y");

    const auto lines = logLines(dir.path());
    // The start-up banner comes first, then the three messages.
    ASSERT_EQ(lines.size(), 4u);
    // The groups catch the date, the priority letter and the text; a line looks like "09:05:07:123
    // [1] :W: text" after its date. The milliseconds follow a colon, not a dot, and the brackets
    // hold a number.
    const std::regex shape(R"((\d\d-\d\d-\d\d) \d\d:\d\d:\d\d:\d\d\d \[\d+\] :([A-Z]): (.*))");
    const std::pair<const char*, const char*> expected[] = {
        {"I", kBanner}, {"I", "hello there"}, {"W", "from the sync logger"}, {"T", "a trace line"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        // The whole line has to match, so anything before the date fails as well.
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        EXPECT_TRUE(m[1] == before || m[1] == after) << lines[i];
        EXPECT_EQ(m[2], expected[i].first);
        EXPECT_EQ(m[3], expected[i].second);
    }
    EXPECT_EQ(mode(dir / "syncfs.log"), 0600);
}

TEST_F(RunnerLogging, LevelNamesAndTheBanner) {
    const struct {
        const char* name;
        int priority;
    } cases[] = {
        {"fatal", 1}, {"critical", 2}, {"error", 3}, {"warning", 4}, {"notice", 5},  {"information", 6},
        {"debug", 7}, {"trace", 8},    {"Debug", 8}, {"", 8},        {"verbose", 8}, {"INFORMATION", 8},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Names count only in exact lower case; all else falls back to trace, so "INFORMATION"
        // gives 8 and not 6.
        EXPECT_EQ(logPriorityFromName(c.name), c.priority) << c.name;
        // Each case has a folder of its own, so its log holds only its own lines. The counter
        // moves on here, so folder "0" goes with the logger "Earlier1", a name not used by an
        // earlier case.
        const std::string folder = dir / std::to_string(n++);
        makeDirs(folder);
        // A logger first used before the set-up writes to the file as well.
        Poco::Logger::get("Earlier" + std::to_string(n));
        setupLogging(folder, c.name, dir / "none.xml");
        EXPECT_EQ(Poco::Logger::root().getLevel(), c.priority) << c.name;
        EXPECT_EQ(Poco::Logger::get("Earlier" + std::to_string(n)).getLevel(), c.priority) << c.name;
        // Fatal passes at every level, so there is a line to find even when the level is 1.
        Poco::Logger::get("Earlier" + std::to_string(n)).fatal("fatal line");
        const auto lines = logLines(folder);
        // The banner is logged at information, priority 6: level notice (5) leaves one line in the
        // file, information (6) leaves two.
        const bool banner = c.priority >= Poco::Message::PRIO_INFORMATION;
        ASSERT_EQ(lines.size(), banner ? 2u : 1u) << c.name;
        EXPECT_EQ(lines[0].find(kBanner) != std::string::npos, banner) << c.name;
        EXPECT_NE(lines.back().find(":F: fatal line"), std::string::npos) << c.name;
    }
}

TEST_F(RunnerLogging, ReadOnlyLogFileMeansNoLog) {
    writeFile(dir / "syncfs.log", "old\n");
    ::chmod((dir / "syncfs.log").c_str(), 0444);
    // The channel is cleared first, so one found afterwards could only come from setupLogging.
    Poco::Logger::setChannel("", nullptr);
    setupLogging(dir.path(), "trace", dir / "none.xml");
    EXPECT_FALSE(Poco::Logger::root().getChannel());
    Poco::Logger::root().information("nowhere");
    EXPECT_EQ(readFile(dir / "syncfs.log"), "old\n");
}

TEST_F(RunnerLogging, MissingDataFolderMeansNoLog) {
    Poco::Logger::setChannel("", nullptr);
    // The missing folder is not created, and the set-up returns without raising an error.
    setupLogging(dir / "missing", "trace", dir / "none.xml");
    EXPECT_FALSE(Poco::Logger::root().getChannel());
    EXPECT_FALSE(fileExists(dir / "missing/syncfs.log"));
}

TEST_F(RunnerLogging, ExistingLogIsAppendedAndMadePrivate) {
    writeFile(dir / "syncfs.log", "earlier line\n");
    ::chmod((dir / "syncfs.log").c_str(), 0644);
    // Information is the lowest level that still lets the banner through, so exactly one line is
    // added after the old one.
    setupLogging(dir.path(), "information", dir / "none.xml");
    const auto lines = logLines(dir.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find(kBanner), std::string::npos);
    EXPECT_EQ(mode(dir / "syncfs.log"), 0600);
}

TEST_F(RunnerLogging, RotationFromTheSettingsFileKeepsFilesPrivate) {
    // A limit of 1024 bytes with two old files kept beside the current one.
    const std::string settings = settingsWith({{"logfilesize", "1 K"}, {"numlogfiles", "2"}});
    setupLogging(dir.path(), "trace", settings);
    const std::string line(200, 'x');
    // Forty lines of more than 200 bytes make over 8000 bytes, enough for several rotations, so a
    // third old file would appear if the surplus were not deleted.
    for (int i = 0; i < 40; ++i) Poco::Logger::root().information(line);
    EXPECT_TRUE(fileExists(dir / "syncfs.log.0"));
    EXPECT_TRUE(fileExists(dir / "syncfs.log.1"));
    EXPECT_FALSE(fileExists(dir / "syncfs.log.2"));
    // The size is checked before a line is written, so the file may pass the limit by one line;
    // the 300 bytes leave room for that.
    EXPECT_LE(readFile(dir / "syncfs.log").size(), 1024u + 300u);
    // The file checked here was newly made by a rotation, so the private mode is not applied just
    // once at the start.
    EXPECT_EQ(mode(dir / "syncfs.log"), 0600);
}

TEST_F(RunnerLogging, EmptyRotationSettingsKeepTheDefaults) {
    const std::string settings = settingsWith({{"logfilesize", ""}, {"numlogfiles", ""}});
    setupLogging(dir.path(), "trace", settings);
    const std::string line(200, 'x');
    // The same amount of text as in the rotation test, so the missing old file shows that an empty
    // size is not taken as a small limit.
    for (int i = 0; i < 40; ++i) Poco::Logger::root().information(line);
    EXPECT_FALSE(fileExists(dir / "syncfs.log.0"));
}

TEST_F(RunnerLogging, RotationSettingsTheChannelRefusesRaise) {
    for (const auto& values : std::vector<std::map<std::string, std::string>>{
             {{"numlogfiles", "0"}}, {{"numlogfiles", "x2"}}, {{"logfilesize", "big"}}}) {
        const std::string settings = settingsWith(values);
        // The error is passed on to the caller instead of falling back to the defaults.
        EXPECT_ANY_THROW(setupLogging(dir.path(), "trace", settings))
            << values.begin()->first << "=" << values.begin()->second;
    }
    // The one word accepted in place of a number: Poco then deletes no old files.
    const std::string settings = settingsWith({{"numlogfiles", "none"}});
    EXPECT_NO_THROW(setupLogging(dir.path(), "trace", settings));
}
