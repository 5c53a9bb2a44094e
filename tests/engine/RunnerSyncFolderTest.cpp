// The sync folder: its creation with "desktop.ini", icon, Desktop link and file-manager bookmark;
// copying an old folder's files (never over a different file); and moving the engine to a new
// folder, back on the old one whenever the move fails.
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Timezone.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "RunnerTestSupport.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/SyncFolder.h"
#include "platform/Folders.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

const char* const kDesktopIni =
    "[.ShellClassInfo]\nIconFile=sync.ico\nIconIndex=0\n"
    "InfoTip=Sync Folder. Contents of this folder will be synced with your Cloud Server.\n";

long long modifiedSeconds(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

void setModified(const std::string& path, long long seconds) {
    Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)));
}

std::string conflictName(const std::string& base, const std::string& ext, long long seconds) {
    Poco::DateTime time(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)));
    time.makeLocal(Poco::Timezone::tzd());
    return base + "(Conflict_" + Poco::DateTimeFormatter::format(time, "%Y-%m-%d %H-%M-%S") + ")" + ext;
}

class RunnerSyncFolder : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = Platform::userFolder(Platform::UserFolder::Desktop);
        makeDirs(desktop);
        makeDirs(folders.root() + "/resources");
        writeFile(folders.root() + "/resources/sync.ico", "icon bytes");
    }
    void TearDown() override {
        if (runner) runner->shutdown(true);
        runner.reset();
        std::filesystem::remove(desktop + "/Nimbrel.desktop");
    }
    std::string bookmarks() { return fileExists(gtkBookmarksFile()) ? readFile(gtkBookmarksFile()) : ""; }

    RunnerFolders folders;
    std::string desktop;
    std::unique_ptr<KwAppRunner> runner;
};

}  // namespace

TEST_F(RunnerSyncFolder, ANewFolderIsDecoratedOnceAndRegisteredEveryTime) {
    const std::string folder = folders.root() + "/My Place/Nimbrel";
    makeDirs(Platform::configHome() + "/gtk-3.0");
    writeFile(gtkBookmarksFile(), "file:///srv/music Music\nfile:///srv\n");

    ASSERT_TRUE(createSyncFolder(folder, folders.root() + "/resources"));
    EXPECT_EQ(readFile(folder + "/desktop.ini"), kDesktopIni);
    EXPECT_EQ(readFile(folder + "/sync.ico"), "icon bytes");
    EXPECT_EQ(readFile(desktop + "/Nimbrel.desktop"),
              "[Desktop Entry]\nType=Link\nName=Nimbrel\nComment=Sync Folder\n"
              "URL=file://" +
                  folders.root() +
                  "/My%20Place/Nimbrel\n"
                  "Icon=folder\n");
    const std::string entry = "file://" + folders.root() + "/My%20Place/Nimbrel Nimbrel\n";
    EXPECT_EQ(bookmarks(), "file:///srv/music Music\nfile:///srv\n" + entry);

    // Decorated already: the shortcut is not made again, the bookmark not added twice.
    std::filesystem::remove(desktop + "/Nimbrel.desktop");
    writeFile(folder + "/desktop.ini", "the user's own");
    ASSERT_TRUE(createSyncFolder(folder, folders.root() + "/resources"));
    EXPECT_FALSE(fileExists(desktop + "/Nimbrel.desktop"));
    EXPECT_EQ(readFile(folder + "/desktop.ini"), "the user's own");
    EXPECT_EQ(bookmarks(), "file:///srv/music Music\nfile:///srv\n" + entry);

    // Another folder: the product's bookmark follows it, in its place.
    const std::string moved = folders.root() + "/Elsewhere/Nimbrel";
    ASSERT_TRUE(createSyncFolder(moved, folders.root() + "/resources"));
    EXPECT_EQ(bookmarks(), "file:///srv/music Music\nfile:///srv\nfile://" + moved + " Nimbrel\n");
}

TEST_F(RunnerSyncFolder, FailuresToCreateTheFolder) {
    writeFile(folders.root() + "/a file", "x");
    LogCapture log;
    EXPECT_FALSE(createSyncFolder(folders.root() + "/a file/Nimbrel", folders.root() + "/resources"));
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_INFORMATION,
        "Failed to create sync directory, exiting process " + folders.root() + "/a file/Nimbrel"));
    // No Desktop folder and no icon: the folder is made all the same.
    std::filesystem::remove_all(desktop);
    EXPECT_TRUE(createSyncFolder(folders.root() + "/plain", folders.root() + "/no resources"));
    EXPECT_EQ(readFile(folders.root() + "/plain/desktop.ini"), kDesktopIni);
    EXPECT_FALSE(fileExists(folders.root() + "/plain/sync.ico"));
    makeDirs(desktop);
}

TEST_F(RunnerSyncFolder, CopyingNeverOverwritesADifferentFile) {
    const std::string source = folders.root() + "/old/Nimbrel";
    const std::string parent = folders.root() + "/new";
    makeDirs(source + "/docs/deep");
    writeFile(source + "/top.txt", "top");
    writeFile(source + "/docs/report.doc", "incoming report");
    writeFile(source + "/docs/same.txt", "same bytes");
    writeFile(source + "/docs/deep/z", "z");
    for (const char* skipped : {"/desktop.ini", "/sync.ico", "/docs/desktop.ini", "/docs/deep/sync.ico"})
        writeFile(source + skipped, "decoration");
    ASSERT_EQ(::symlink("/etc", (source + "/docs/link").c_str()), 0);
    for (const char* file : {"/top.txt", "/docs/report.doc", "/docs/same.txt", "/docs/deep/z"})
        setModified(source + file, 1700000000);

    makeDirs(parent + "/Nimbrel/docs");
    writeFile(parent + "/Nimbrel/docs/report.doc", "the destination's own report");
    writeFile(parent + "/Nimbrel/docs/same.txt", "same bytes");

    ASSERT_TRUE(copyFolderContents(source, parent));
    const std::string dest = parent + "/Nimbrel";
    EXPECT_EQ(readFile(dest + "/top.txt"), "top");
    EXPECT_EQ(readFile(dest + "/docs/deep/z"), "z");
    EXPECT_EQ(readFile(dest + "/docs/report.doc"), "the destination's own report");
    const std::string conflict = dest + "/docs/" + conflictName("report", ".doc", 1700000000);
    EXPECT_EQ(readFile(conflict), "incoming report");
    EXPECT_EQ(readFile(dest + "/docs/same.txt"), "same bytes");
    for (const char* file : {"/top.txt", "/docs/deep/z", "/docs/same.txt"})
        EXPECT_EQ(modifiedSeconds(dest + file), 1700000000) << file;
    EXPECT_EQ(modifiedSeconds(conflict), 1700000000);
    for (const char* skipped :
         {"/desktop.ini", "/sync.ico", "/docs/desktop.ini", "/docs/deep/sync.ico", "/docs/link"})
        EXPECT_FALSE(fileExists(dest + skipped)) << skipped;
    EXPECT_EQ(readFile(source + "/docs/report.doc"), "incoming report");  // the source stays

    // Copied again: nothing new, the conflict copy is not duplicated.
    ASSERT_TRUE(copyFolderContents(source, parent));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dest + "/docs"), {}),
              4);  // report, conflict, same, deep

    // A different file under the conflict name too: the next copy takes the next name.
    writeFile(source + "/docs/report.doc", "a third report");
    setModified(source + "/docs/report.doc", 1700000000);
    ASSERT_TRUE(copyFolderContents(source, parent));
    EXPECT_EQ(readFile(dest + "/docs/" + conflictName("report", ".doc", 1700000000)), "incoming report");
    std::string second = conflictName("report", ".doc", 1700000000);
    second.insert(second.size() - 5, "_2");
    EXPECT_EQ(readFile(dest + "/docs/" + second), "a third report");

    // Into itself: refused; a missing source: refused; a single file: into the parent.
    EXPECT_FALSE(copyFolderContents(source, source + "/docs/"));
    EXPECT_FALSE(copyFolderContents(folders.root() + "/missing", parent));
    ASSERT_TRUE(copyFolderContents(source + "/top.txt", parent));
    EXPECT_EQ(readFile(parent + "/top.txt"), "top");
}

TEST_F(RunnerSyncFolder, MovingTheEngineToANewFolder) {
    // From the empty sync path: the new folder is made, but there is nothing to move from.
    runner = folders.makeRunner("trace", true, "");
    const std::string first = folders.root() + "/first/Nimbrel";
    EXPECT_FALSE(runner->changeSyncFolder(first));
    EXPECT_EQ(runner->getSyncPath(), "");
    EXPECT_EQ(readFile(first + "/desktop.ini"), kDesktopIni);
    EXPECT_TRUE(runner->hasRemoteManagement());
    EXPECT_TRUE(runner->currentWorker());
    runner->shutdown(true);

    const std::string old = folders.root() + "/a/Nimbrel";
    makeDirs(old + "/My Files");
    writeFile(old + "/My Files/a.txt", "a");
    runner.reset();  // one engine on a data folder at a time
    runner = folders.makeRunner("trace", true, old);

    // A new folder inside the old one: the copy is refused and the engine stays on the old one.
    const std::string inside = old + "/x/Nimbrel";
    EXPECT_FALSE(runner->changeSyncFolder(inside));
    EXPECT_EQ(runner->getSyncPath(), old);
    EXPECT_TRUE(runner->currentWorker());

    const std::string moved = folders.root() + "/b/Nimbrel";
    EXPECT_TRUE(runner->changeSyncFolder(moved + "/"));
    EXPECT_EQ(runner->getSyncPath(), moved);
    EXPECT_EQ(readFile(moved + "/My Files/a.txt"), "a");
    EXPECT_EQ(readFile(old + "/My Files/a.txt"), "a");
    EXPECT_TRUE(runner->currentWorker());
    EXPECT_TRUE(runner->hasRemoteManagement());
    EXPECT_NE(bookmarks().find("file://" + moved + " " + productName + "\n"), std::string::npos);
}
