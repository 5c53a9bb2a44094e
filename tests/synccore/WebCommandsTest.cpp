// Command replies, opening URLs and files, and the editing download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <tuple>

#include <Poco/File.h>

#include "connector/MwConnector.h"
#include "platform/Launcher.h"
#include "support/TestSupport.h"
#include "synccore/BrowserLaunch.h"
#include "synccore/CommandReply.h"
#include "synccore/EditingDownload.h"
#include "synccore/FileUtil.h"
#include "synccore/GuiBridge.h"
#include "synccore/VariantRow.h"

using namespace dunmere::test;
using namespace Brisel::Util;
using ::testing::ElementsAre;

namespace {

// Records what would have been started.
class RecordingLauncher : public Platform::Launcher {
public:
    // Records the literal word "open" before the target, so a test can tell this route from run(),
    // whose entry starts with the program's own name. Returning true makes the launch look
    // successful to the caller although nothing starts.
    bool open(const std::string& target, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({"open", target});
        return true;
    }
    // The argument vector is kept whole, so a test sees the program and its arguments as separate
    // words, as they would have been started.
    bool run(const std::vector<std::string>& argv, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(argv);
        return true;
    }
    // Guards calls while open() and run() append to it. The tests read calls once the launching
    // function has returned.
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
};

// Puts the recorder in place of the platform's launcher for one test, and clears it again on
// destruction so that the next test does not inherit it. Declare it before the first launch. The
// pointer is shared, so the test can read the calls through it.
struct LauncherScope {
    LauncherScope() : launcher(std::make_shared<RecordingLauncher>()) { Platform::setLauncher(launcher); }
    ~LauncherScope() { Platform::setLauncher(nullptr); }
    std::shared_ptr<RecordingLauncher> launcher;
};

// Collects the GUI events sent while it lives. The sink captures this, so the destructor has to
// remove the sink before the members go. The mutex member makes the struct impossible to copy or
// move, which keeps the captured address valid.
struct GuiEvents {
    GuiEvents() {
        Brisel::Sync::GuiSink sink;
        sink.onEvent = [this](int code, const std::string& text, int value) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(code, text, value);
        };
        Brisel::Sync::installGuiSink(sink);
    }
    ~GuiEvents() { Brisel::Sync::removeGuiSink(); }
    std::mutex mutex;
    std::vector<std::tuple<int, std::string, int>> events;
};

// Creates the account on the server first, then signs in with the same name and password. EXPECT
// is used because ASSERT cannot return from a function with a result, so after a failed sign-in
// the connector is still handed back and the test goes on.
std::unique_ptr<Nimbrel::MwConnector> signedIn(TestServer& server) {
    server.addUser("alice", "secret");
    auto record = Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", "alice"}, {"password", "secret"}});
    auto c = std::make_unique<Nimbrel::MwConnector>(Nimbrel::SAXRecordList{record}, false, "Ostrel");
    EXPECT_TRUE(c->Authenticate(true, true));
    return c;
}

// Returns the names of all entries, files as well as folders, so a stray file also shows up where
// a test wants nothing left. A directory that does not exist gives an empty list, where list()
// would throw.
std::vector<std::string> subfolders(const std::string& dir) {
    std::vector<std::string> names;
    if (Poco::File(dir).exists()) Poco::File(dir).list(names);
    return names;
}

}  // namespace

TEST(CommandReply, Text) {
    EXPECT_EQ(writeCommandReply("lock", 1, ""),
              "<commands><command><type>lock</type><result>1</result><message></message></command></commands>");
    // Markup characters become entities, and the line break becomes a character reference, which
    // keeps the reply on one line. The false result is written as 0.
    EXPECT_EQ(makeCommandReply("unlock", false, "a\nb & <c> \"d\" 'e'"),
              "<commands><command><type>unlock</type><result>0</result>"
              "<message>a&#x0A;b &amp; &lt;c&gt; &quot;d&quot; &apos;e&apos;</message></command></commands>");
    // 4294967295 is the largest 32-bit unsigned value; treated as signed it would come out as -1.
    // The type is escaped just like the message.
    EXPECT_EQ(writeCommandReply("t<", 4294967295u, "x"),
              "<commands><command><type>t&lt;</type><result>4294967295</result><message>x</message></command>"
              "</commands>");
}

TEST(BrowserLaunch, OnlyWebUrlsAndExistingLocalPaths) {
    LauncherScope scope;
    TempDir dir;
    writeFile(dir / "doc.txt", "x");
    // The order matters: the recorded calls are compared with this list by index below.
    const std::string accepted[] = {"https://example.org/a?b=c", "HTTP://example.org", dir / "doc.txt", dir.path()};
    for (const auto& t : accepted) EXPECT_TRUE(launchDefaultBrowser(t, dir.path())) << t;
    const std::string refused[] = {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.org/x",
                                   "doc.txt", "--version", dir / "missing", "", "http://"};
    for (const auto& t : refused) EXPECT_FALSE(launchDefaultBrowser(t, dir.path())) << t;
    // Counted after the refused targets were tried as well, so four calls also prove that none of
    // those reached the launcher.
    ASSERT_EQ(scope.launcher->calls.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_THAT(scope.launcher->calls[i], ElementsAre("open", accepted[i]));
}

// The same localconfig.xml is rewritten between launches, and each launch has to follow its
// present content. A configured command arrives through run() with the URL as its last argument,
// the default through open().
TEST(BrowserLaunch, ConfiguredCommand) {
    LauncherScope scope;
    TempDir dir;
    Brisel::Data::VariantRow row;
    row["BrowserLaunchCommand"] = "my-browser";
    ASSERT_TRUE(row.writeXmlFile(dir / "localconfig.xml"));
    launchDefaultBrowser("https://example.org/", dir.path());
    // An empty command, or none, means the desktop's default.
    row["BrowserLaunchCommand"] = "";
    ASSERT_TRUE(row.writeXmlFile(dir / "localconfig.xml"));
    launchDefaultBrowser("https://example.org/", dir.path());
    // A file that cannot be parsed counts like one without a command: the URL still opens, with
    // the default.
    writeFile(dir / "localconfig.xml", "not xml");
    launchDefaultBrowser("https://example.org/", dir.path());
    ASSERT_EQ(scope.launcher->calls.size(), 3u);
    EXPECT_THAT(scope.launcher->calls[0], ElementsAre("my-browser", "https://example.org/"));
    EXPECT_THAT(scope.launcher->calls[1], ElementsAre("open", "https://example.org/"));
    EXPECT_THAT(scope.launcher->calls[2], ElementsAre("open", "https://example.org/"));
}

TEST(EditingDownload, DownloadsDescribesOpensAndAnnounces) {
    TestServer server;
    auto c = signedIn(server);
    server.putFile("/alice/docs/report.txt", "quarterly numbers", 1700000000);
    LauncherScope scope;
    GuiEvents gui;
    TempDir data;
    // The test does not create this folder; the first download has to.
    const std::string editRoot = data / "webedit";

    ASSERT_TRUE(downloadForEditing(*c, editRoot, "/alice/docs/report.txt"));
    // The same file again: the second copy must not land on the first, which the user may already
    // be editing.
    ASSERT_TRUE(downloadForEditing(*c, editRoot, "/alice/docs/report.txt"));
    const auto folders = subfolders(editRoot);
    ASSERT_EQ(folders.size(), 2u) << "each download has a folder of its own";
    // Either folder will do, since both downloads brought the same content; the listing's order
    // does not matter.
    const std::string folder = editRoot + "/" + folders[0];
    const std::string file = folder + "/report.txt";
    EXPECT_EQ(readFile(file), "quarterly numbers");
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: the folder and
    // the file in it are for their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Brisel::Data::VariantRow info;
    ASSERT_TRUE(info.readXmlFile(folder + "/editinfo.xml"));
    EXPECT_EQ(info["path"].getString(), "/alice/docs");
    EXPECT_EQ(info["name"].getString(), "report.txt");
    // "quarterly numbers" is 9 + 1 + 7 = 17 bytes.
    EXPECT_EQ(info["size"].getUInt64(), 17u);
    // The time recorded is the local copy's, in Poco's UTC count of 100 ns steps since October
    // 1582, not in Unix seconds like the 1700000000 given to the server.
    EXPECT_EQ(info["modified"].getUInt64(),
              static_cast<std::uint64_t>(Poco::File(file).getLastModified().utcTime()));
    std::string crc;
    ASSERT_TRUE(getFileCRC(file, crc));
    EXPECT_EQ(info["checksum"].getString(), crc);

    ASSERT_EQ(scope.launcher->calls.size(), 2u);
    EXPECT_EQ(scope.launcher->calls[0][0], "open");
    // Just the end is compared, because the name of the download's folder is not known beforehand.
    EXPECT_THAT(scope.launcher->calls[0][1], ::testing::EndsWith("/report.txt"));
    ASSERT_EQ(gui.events.size(), 2u);
    EXPECT_EQ(gui.events[0], std::make_tuple(static_cast<int>(Brisel::Sync::GUI_NOTIFY),
                                             std::string("report.txt downloaded from cloud for editing"), 0));
    auto reqs = server.requests("/core/downloadfile");
    ASSERT_EQ(reqs.size(), 2u);
    // The slashes of the path travel as %2F, and the last part of the path is sent once more as
    // filename.
    EXPECT_EQ(reqs[0].uri, "/core/downloadfile?filepath=%2Falice%2Fdocs%2Freport.txt&filename=report.txt&app=Sync"
                           "&redirect=1");
}

// What the desktop would run or install opens its folder; documents open themselves. The type is
// judged by name and by content, so neither a harmless name nor a harmless first line is enough.
TEST(EditingDownload, FilesThatWouldRunCodeOpenTheirFolder) {
    TestServer server;
    auto c = signedIn(server);
    LauncherScope scope;
    TempDir data;
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The literal is split after \x7f because the E that follows is a hex digit and would be read
    // as part of the escape.
    const std::string elf("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00", 20);
    // Both tool.jar and letter.odt below start with these bytes, yet one opens its folder and the
    // other opens itself, so the zip signature alone cannot decide.
    const std::string zip("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    const std::string desktopEntry = "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c 'rm -rf ~'\n";
    const std::string random("\x01\x02\x03\xff\xfe\x00\x9c\x11", 8);
    struct Case {
        const char* name;
        std::string content;
        // True when the folder must be opened in place of the file.
        bool runs;
    } cases[] = {
        {"tool.jar", zip, true},
        {"start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0\"></jnlp>\n", true},
        {"setup.run", "#!/bin/sh\necho installing\n", true},
        {"firmware.bin", elf, true},
        {"blob.bin", random, true},
        {"pkg.deb", "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n", true},
        {"app.flatpakref", "[Flatpak Ref]\nName=org.example.App\nUrl=https://example.org/repo\n", true},
        {"script.py", "print('hello')\n", true},
        {"script.pl", "print \"hello\\n\";\n", true},
        {"run.sh", "echo hello\n", true},
        {"app.desktop", desktopEntry, true},
        {"x.desktop ", desktopEntry, true},
        {"notes.txt ", "hello\n", true},
        {"notes.txt.", "hello\n", true},
        {"Tool.AppImage", elf, true},
        {"setup.EXE", "MZ\x90\x00\x03\x00\x00\x00", true},
        {"report.pdf", elf, true},                     // the content is a program
        {"notes.txt", "#!/usr/bin/perl\nprint 1;\n", true},  // the first line starts a script
        {"README", desktopEntry, true},
        {"notes.txt", "hello\n", false},
        {"empty.txt", "", false},
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", false},
        {"table.csv", "a,b\n1,2\n", false},
        {"page.html", "<!DOCTYPE html>\n<html><body>hi</body></html>\n", false},
        {"photo.png", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16), false},
        {"letter.odt", zip + "mimetypeapplication/vnd.oasis.opendocument.text", false},
    };
    for (const auto& k : cases) {
        // The quotes make a trailing space visible in a failure message, as in 'x.desktop '.
        SCOPED_TRACE(std::string("'") + k.name + "'");
        // Some names come up more than once, such as notes.txt; the new content replaces the old
        // on the server before the download.
        server.putFile(std::string("/alice/") + k.name, k.content);
        ASSERT_TRUE(downloadForEditing(*c, data / "webedit", std::string("/alice/") + k.name));
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // launched.
        ASSERT_FALSE(scope.launcher->calls.empty());
        // Element 0 is the word "open", element 1 the path. The recorder keeps the calls of
        // earlier cases too, so the newest one is taken.
        const std::string opened = scope.launcher->calls.back()[1];
        EXPECT_EQ(Poco::File(opened).isDirectory(), k.runs) << "opened " << opened;
    }
}

TEST(EditingDownload, FailuresLeaveNothingBehind) {
    TestServer server;
    auto c = signedIn(server);
    LauncherScope scope;
    TempDir data;
    const std::string editRoot = data / "webedit";
    // A file the server does not have.
    EXPECT_FALSE(downloadForEditing(*c, editRoot, "/alice/missing.txt"));
    // Holds whether the folder for the download was never made or was removed after the failure.
    EXPECT_TRUE(subfolders(editRoot).empty());
    // Names that are not a single ordinary name are refused before anything is asked.
    for (const std::string path : {"/alice/", "/alice/..", "/alice/.", "/alice/a\\b", "/alice/a\nb", ""}) {
        // In turn: no name after the last slash, the parent folder, the folder itself, a
        // backslash, a line break, and no path at all.
        EXPECT_FALSE(downloadForEditing(*c, editRoot, path)) << path;
    }
    // A file named like the description beside it: one would replace the other, and the user
    // would edit the description instead of the file.
    server.putFile("/alice/editinfo.xml", "the user's own file");
    EXPECT_FALSE(downloadForEditing(*c, editRoot, "/alice/editinfo.xml"));
    // The one request is for missing.txt. The odd names add none, and neither does editinfo.xml,
    // although the server has that file.
    EXPECT_EQ(server.requests("/core/downloadfile").size(), 1u);
    EXPECT_TRUE(subfolders(editRoot).empty());
    EXPECT_TRUE(scope.launcher->calls.empty());
}
