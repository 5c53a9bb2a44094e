#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include <Poco/File.h>

#include "support/TestSupport.h"

using namespace dunmere::test;

namespace {
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    Poco::File(dir).list(names);
    return names;
}
}  // namespace

TEST(AtomicFile, ReplacesContentAndSetsMode) {
    TempDir dir;
    std::string target = dir / "settings.xml";
    writeFile(target, "old");
    ASSERT_TRUE(Platform::writeFileAtomically(target, "new content", 0600));
    EXPECT_EQ(readFile(target), "new content");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(listDir(dir.path()).size(), 1u) << "no temporary file may be left";
}

TEST(AtomicFile, FailureLeavesOldFileAndNoTemporary) {
    TempDir dir;
    std::string target = dir / "keep.txt";
    writeFile(target, "precious");
    // A folder where the target should be: the rename fails after the data was written.
    std::string blocked = dir / "blocked";
    makeDirs(blocked + "/child");
    std::string err;
    EXPECT_FALSE(Platform::writeFileAtomically(blocked, "x", 0600, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(listDir(dir.path()).size(), 2u);
    // A folder that does not exist: nothing can be created.
    EXPECT_FALSE(Platform::writeFileAtomically(dir / "missing/file", "x"));

    // The disk fills up part way (a file size limit fails the write the same way).
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    err.clear();
    EXPECT_FALSE(Platform::writeFileAtomically(target, std::string(10000, 'n'), 0600, &err));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(listDir(dir.path()).size(), 2u);
}

TEST(AtomicFile, WriterWithoutCommitRemovesTemporary) {
    TempDir dir;
    std::string target = dir / "download.bin";
    writeFile(target, "old");
    {
        Platform::AtomicFileWriter w(target);
        ASSERT_TRUE(w.isOpen());
        ASSERT_TRUE(w.write("partial", 7));
        EXPECT_TRUE(fileExists(w.tempPath()));
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(listDir(dir.path()).size(), 1u);
}

TEST(AtomicFile, LongestNamesStillGetATemporaryFile) {
    // Any name the file system takes can be written; the temporary name is cut to fit, never in
    // the middle of a character.
    TempDir dir;
    std::string threeByte;
    for (int i = 0; i < 85; ++i) threeByte += "\xe6\x97\xa5";  // 255 bytes
    for (const std::string& name : {std::string(255, 'a'), std::string(238, 'b'), threeByte}) {
        std::string target = dir / name;
        {
            Platform::AtomicFileWriter w(target);
            ASSERT_TRUE(w.isOpen()) << name.size() << ": " << w.error();
            std::string temp = w.tempPath().substr(w.tempPath().find_last_of('/') + 1);
            EXPECT_LE(temp.size(), 255u);
            if (name == threeByte) {
                std::string kept = temp.substr(1, temp.find(".dmtmp-") - 1);
                EXPECT_EQ(kept.size() % 3, 0u) << "cut inside a character";
                EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
            }
        }
        ASSERT_TRUE(Platform::writeFileAtomically(target, "content")) << name.size();
        EXPECT_EQ(readFile(target), "content");
        ASSERT_EQ(::unlink(target.c_str()), 0);
        EXPECT_TRUE(listDir(dir.path()).empty());
    }
}

// Scans leave the writer's temporary files alone by their name, so the name test must know every
// name the writer makes and nothing a user would name a file.
TEST(AtomicFile, TemporaryNamesAreRecognised) {
    TempDir dir;
    for (const std::string& target : {std::string("report.txt"), std::string(255, 'a'), std::string("x")}) {
        Platform::AtomicFileWriter w(dir / target);
        ASSERT_TRUE(w.isOpen()) << w.error();
        const std::string temp = w.tempPath().substr(w.tempPath().find_last_of('/') + 1);
        EXPECT_TRUE(Platform::isAtomicTempName(temp)) << temp;
    }
    for (const char* name :
         {"report.txt", "report.txt.dmtmp-0123456789", ".report.txt.dmtmp-012345678",
          ".report.txt.dmtmp-0123456789a", ".report.txt.dmtmp-ABCDEFGHIJ", ".report.txt.dmtmp_0123456789",
          ".report.txt.tmp-0123456789", ".report.dmtmp-0123456789.txt", ".dmtmp-012345678", ""})
        EXPECT_FALSE(Platform::isAtomicTempName(name)) << name;
    EXPECT_TRUE(Platform::isAtomicTempName(".report.txt.dmtmp-0a1b2c3d4z"));
}

// A writer that must not replace what appeared at the target meanwhile: flushed first (the last
// look comes after everything that can take time), then renamed only onto a free name. Whatever
// took the name stays as it is, and the temporary file goes; a free name gets the file whole.
TEST(AtomicFile, CommitWithoutReplacingNeverTakesAnOccupiedName) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> occupy;  // null: the name stays free
    } cases[] = {
        {"free", nullptr},
        {"a file saved there", [](const std::string& p) { writeFile(p, "the user's"); }},
        {"a folder made there", [](const std::string& p) { makeDirs(p + "/inside"); }},
        {"a link made there",
         [](const std::string& p) { ASSERT_EQ(::symlink("elsewhere", p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir / "plan.txt";
        Platform::AtomicFileWriter w(target, 0644);
        ASSERT_TRUE(w.write("server version", 14));
        ASSERT_TRUE(w.flush()) << w.error();
        ASSERT_TRUE(w.flush()) << "a second flush has nothing left to do";
        if (c.occupy) c.occupy(target);
        struct stat before;
        const bool occupied = ::lstat(target.c_str(), &before) == 0;

        EXPECT_EQ(w.commitWithoutReplacing(), !occupied);
        EXPECT_EQ(w.targetTaken(), occupied);
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"plan.txt"}) << "the temporary file is gone";
        struct stat after;
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        if (occupied) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_EQ(readFile(target), "server version");
        }
    }
}
