/*
 * Tests the file helpers of the sync core against real files in temporary folders: checksums,
 * change checks, deletion to the trash or for good, name comparison, times, modes and links.
 * Waiting is replaced by a recorder passed in as a function, so retries can be counted without
 * delay. The trash tests work on the trash folder under the data home, which outlives a single
 * test, while other files vanish with their folder. A theme that runs through the later tests is
 * that a symbolic link is handled as itself and its target stays untouched.
 */
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "support/TestSupport.h"
#include "synccore/FileUtil.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Util;
using namespace dunmere::test;

namespace {

// A sleep that only records what it was asked to wait.
struct RecordedSleeps {
    // Requested waits in milliseconds, in order of the calls; the length gives the number of
    // retries.
    std::vector<long> waits;
    // The returned function keeps a pointer to this object, so the recorder must stay alive and in
    // place while the function is in use.
    RetrySleep fn() {
        return [this](long ms) { waits.push_back(ms); };
    }
};

// The bytes of the multi-block fixture: two whole 3,072,000-byte blocks and a short one.
std::string patternBytes() {
    // 6,145,000 bytes in all, so a block-wise reader needs a third, short read of 1,000 bytes.
    std::string s(2 * 3072000 + 1000, '\0');
    // The values run 7, 38, 69 and so on, and repeat after 256 bytes, so the content is the same
    // on each run and the checksums below can be constants.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return s;
}

// lstat looks at the link itself, so a dangling link counts too. Pass the path without a trailing
// slash, which would make the system follow the link.
bool isSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST(FileCRC, KnownValuesRangesAndMissingFiles) {
    TempDir dir;
    writeFile(dir / "digits", "123456789");
    writeFile(dir / "empty", "");
    writeFile(dir / "blocks", patternBytes());

    struct Case {
        std::string file;
        // Offset and length of -1 together mean the whole file. The checksum comes back as decimal
        // text.
        Poco::Int64 offset, length;
        const char* crc;
    };
    const Case cases[] = {
        {"digits", -1, -1, "3421780262"},  // the standard CRC-32 check value
        {"digits", 0, 9, "3421780262"},
        {"digits", 1, 3, "225540457"},  // "234"
        {"digits", 0, 0, "0"},
        {"empty", -1, -1, "0"},
        // A range past the end covers only the whole blocks before it: here none.
        {"digits", 0, 20, "0"},
        // Several blocks, with a short last one, and a range that straddles a block boundary.
        {"blocks", -1, -1, "330272056"},
        {"blocks", 0, 2 * 3072000, "4212191342"},
        {"blocks", 100, 3072000 + 5, "2979437204"},
    };
    for (const auto& c : cases) {
        // A value no checksum can have, so the test can tell an output of "0" from one that was
        // never written.
        std::string out = "unset";
        EXPECT_TRUE(getFileCRC(dir / c.file, out, c.offset, c.length)) << c.file << " " << c.offset;
        EXPECT_EQ(out, c.crc) << c.file << " " << c.offset << " " << c.length;
    }

    std::string out = "unset";
    // Failure is told by the return value alone and leaves the output as it was. A negative offset
    // is refused here, unlike the -1 pair for the whole file.
    EXPECT_FALSE(getFileCRC(dir / "missing", out));
    EXPECT_FALSE(getFileCRC(dir / "digits", out, -5, 3));
    EXPECT_EQ(out, "unset");
}

TEST(FileCRC, OffsetsBeyondFourGigabytes) {
    // A sparse file: the bytes sit 5 GiB in, reached by more than one relative seek.
    TempDir dir;
    // 5,368,709,120 does not fit into 32 bits. Cut to 32 bits it would be 1 GiB, which lies in the
    // hole and reads as zeros, so the checksum would differ.
    const Poco::Int64 offset = 5LL * 1024 * 1024 * 1024;
    int fd = ::open((dir / "sparse").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "123456789", 9, offset), 9);
    ::close(fd);
    std::string out;
    ASSERT_TRUE(getFileCRC(dir / "sparse", out, offset, 9));
    // The same value as for the small file with these nine digits: the position of a range does
    // not enter its checksum.
    EXPECT_EQ(out, "3421780262");
}

TEST(FileCRC, CancelFlagStopsTheComputation) {
    TempDir dir;
    writeFile(dir / "blocks", patternBytes());
    // Set before the call, so the computation must look at the flag before it reports a result.
    // After clearing, the same flag object lets the full checksum through.
    std::atomic<bool> cancel{true};
    std::string out = "unset";
    EXPECT_FALSE(getFileCRC(dir / "blocks", out, -1, -1, &cancel));
    EXPECT_EQ(out, "unset");
    cancel = false;
    EXPECT_TRUE(getFileCRC(dir / "blocks", out, -1, -1, &cancel));
    EXPECT_EQ(out, "330272056");
}

TEST(FileCRC, ReadErrorIsRetriedOnceThenFails) {
    // A folder opens but cannot be read: a read error, never a checksum of nothing.
    TempDir dir;
    makeDirs(dir / "folder");
    RecordedSleeps sleeps;
    std::string out = "unset";
    EXPECT_FALSE(getFileCRC(dir / "folder", out, 0, 100, nullptr, sleeps.fn()));
    EXPECT_EQ(out, "unset");
    // One recorded wait of 1000 ms means two attempts in all; there is no wait after the last
    // failure.
    EXPECT_EQ(sleeps.waits, std::vector<long>{1000});
}

TEST(ChangeCheck, ModifiedTimeAndChecksumCombinations) {
    TempDir dir;
    writeFile(dir / "f", "hello");
    // The checksum of "hello", the five bytes the file holds; crcOther stands for any value that
    // does not match.
    const std::string crcHello = "907060870";
    const std::string crcOther = "3138956147";
    const Poco::Timestamp::UtcTimeVal now = Poco::Timestamp().utcTime();
    // The function gets now as the file's current time, so formatting the same value gives a
    // stored time that matches it.
    const std::string sameTime = formatUtcTime(now);
    const std::string otherTime = "2001-01-01 00:00:00";

    struct Case {
        const char* modtime;  // nullptr: setting absent
        const char* crc;
        std::string storedTime;
        std::string storedCrc;
        bool missingFile;
        bool unchanged;
        const char* why;
    };
    // Where checkmodtime is "1", an equal or absent stored time settles the matter at once. A
    // different time means changed, unless checkcrc is "1" and a stored checksum matches. An empty
    // stored checksum therefore gives "changed" after a time difference, but "unchanged" when the
    // checksum is the only check.
    const Case cases[] = {
        {"1", "0", "", crcOther, false, true, "no stored time: nothing to compare"},
        {"1", "0", sameTime, crcOther, false, true, "same time"},
        {"1", "0", otherTime, crcHello, false, false, "time differs, no checksum check"},
        {"1", nullptr, otherTime, crcHello, false, false, "time differs, checkcrc absent"},
        {"1", "2", otherTime, crcHello, false, false, "time differs, checkcrc neither 0 nor 1"},
        {"1", "1", otherTime, "", false, false, "time differs, no stored checksum"},
        {"1", "1", otherTime, crcHello, false, true, "time differs, checksum confirms"},
        {"1", "1", otherTime, crcOther, false, false, "time differs, checksum differs"},
        {"1", "1", otherTime, crcHello, true, false, "time differs, checksum cannot be computed"},
        {"1", "1", sameTime, crcOther, false, true, "same time wins before the checksum"},
        {"0", "1", otherTime, crcHello, false, true, "checksum alone decides: equal"},
        {"0", "1", sameTime, crcOther, false, false, "checksum alone decides: differs"},
        {"0", "1", otherTime, crcHello, true, false, "checksum alone: cannot be computed"},
        {"0", "1", otherTime, "", false, true, "checksum alone, nothing stored"},
        {"0", "0", otherTime, crcOther, false, true, "both checks off"},
        {nullptr, nullptr, otherTime, crcOther, false, true, "no settings"},
    };
    for (const auto& c : cases) {
        SettingsMap settings;
        // A null entry leaves the key out of the map, which is a different case from a stored "0".
        if (c.modtime) settings["checkmodtime"] = c.modtime;
        if (c.crc) settings["checkcrc"] = c.crc;
        const std::string path = c.missingFile ? dir / "missing" : dir / "f";
        EXPECT_EQ(verifyFileUnchanged(settings, c.storedCrc, c.storedTime, path, 5, now), c.unchanged)
            << c.why;
    }
}

TEST(ChangeCheck, ChecksumCoversTheStoredSize) {
    TempDir dir;
    writeFile(dir / "f", "hello world");
    SettingsMap settings{{"checkmodtime", "0"}, {"checkcrc", "1"}};
    const auto t = Poco::Timestamp().utcTime();
    // The file has 11 bytes but the stored size is 5, so only "hello" is summed and matches. With
    // 11 the whole text is summed and the result differs. Data appended after the stored size is
    // thus not seen by the checksum.
    EXPECT_TRUE(verifyFileUnchanged(settings, "907060870", "", dir / "f", 5, t));
    EXPECT_FALSE(verifyFileUnchanged(settings, "907060870", "", dir / "f", 11, t));
}

TEST(ChangeCheck, EnabledWhenEitherSettingIsOne) {
    struct Case {
        SettingsMap settings;
        bool enabled;
    };
    // Only the exact value "1" switches a check on; "yes" and "2" count as off.
    const Case cases[] = {
        {{}, false},
        {{{"checkmodtime", "1"}}, true},
        {{{"checkcrc", "1"}}, true},
        {{{"checkmodtime", "0"}, {"checkcrc", "0"}}, false},
        {{{"checkmodtime", "yes"}, {"checkcrc", "2"}}, false},
        {{{"checkmodtime", "0"}, {"checkcrc", "1"}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isChangeCheckEnabled(c.settings), c.enabled);
        // The same settings as the first configuration record of a connector.
        auto record = Nimbrel::makeSAXRecord();
        record->insert(c.settings.begin(), c.settings.end());
        EXPECT_EQ(isChangeCheckEnabled(Nimbrel::SAXRecordList{record}), c.enabled);
    }
    // With no record in the list there are no settings to read, so the answer is off.
    EXPECT_FALSE(isChangeCheckEnabled(Nimbrel::SAXRecordList{}));
}

TEST(FileNames, ProgramStateFilesNeverSync) {
    struct Case {
        const char* name;
        bool allowed;
    };
    // Case does not matter, and a reserved name also counts inside a longer one: "myprofile.dbx"
    // contains "profile.db". "rootlist.xm" is one letter short of a match and passes.
    const Case cases[] = {
        {"report.docx", true}, {"profile.txt", true},
        {"PROFILE.DB", false}, {"myprofile.dbx", false},
        {"ini.db", false},     {"Profile.VR", false},
        {"brisel.db", false},  {"RootList.XML.bak", false},
        {"rootlist.xm", true}, {"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAllowedFileName(c.name), c.allowed) << c.name;
        // Both functions give the same answer, true for a name that may sync. A caller must not
        // take true from isReservedFileName to mean that the name is held back.
        EXPECT_EQ(isReservedFileName(c.name), c.allowed) << c.name;
    }
}

TEST(RecycleBin, DeletesGoToTheTrashWhateverThePathLength) {
    TempDir dir;
    const std::string trash = Platform::dataHome() + "/Trash/files/";
    writeFile(dir / "doc.txt", "keep me");
    // The second argument picks the mode: false moves to the trash, true deletes for good.
    ASSERT_TRUE(deleteToRecycleBin(dir / "doc.txt", false));
    EXPECT_FALSE(fileExists(dir / "doc.txt"));
    EXPECT_EQ(readFile(trash + "doc.txt"), "keep me");

    // A long path is no reason to delete for good.
    std::string deep = dir.path();
    // Five levels of 61 characters with their slashes add 305 to the path, well past 250, while
    // each single name stays at 60 and within the usual limit for a name.
    for (int i = 0; i < 5; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
    makeDirs(deep);
    const std::string longFile = deep + "/long-path-file.txt";
    ASSERT_GE(longFile.size(), 250u);
    writeFile(longFile, "long");
    ASSERT_TRUE(deleteToRecycleBin(longFile, false));
    EXPECT_FALSE(fileExists(longFile));
    EXPECT_EQ(readFile(trash + "long-path-file.txt"), "long");

    makeDirs(dir / "folder/inner");
    writeFile(dir / "folder/inner/f", "x");
    ASSERT_TRUE(deleteToRecycleBin(dir / "folder", false));
    // A folder moves as a whole, and its inner structure is kept below the trash.
    EXPECT_EQ(readFile(trash + "folder/inner/f"), "x");

    // A missing path is a failure in both modes, not a deletion that has already been done.
    EXPECT_FALSE(deleteToRecycleBin(dir / "missing", false));
    EXPECT_FALSE(deleteToRecycleBin(dir / "missing", true));
}

TEST(RecycleBin, ALinkGoesToTheTrashNotWhatItPointsTo) {
    TempDir outside, synced;
    makeDirs(outside / "folder");
    writeFile(outside / "folder/keep.txt", "outside the sync folder");
    const std::string trash = Platform::dataHome() + "/Trash/files/";
    for (const char* path : {"link", "link/", "link//"}) {
        SCOPED_TRACE(path);
        // The link is made anew for each spelling, because the pass before moved it away. From the
        // second pass on, the trash already holds an entry called "link", so the move must also
        // cope with a taken name.
        ASSERT_EQ(::symlink((outside / "folder").c_str(), (synced / "link").c_str()), 0);
        ASSERT_TRUE(deleteToRecycleBin(synced / path, false));
        EXPECT_FALSE(isSymlink(synced / "link"));
        // Were the trailing slash left in place, the system would resolve the link and the outside
        // folder would be the one to move.
        EXPECT_EQ(readFile(outside / "folder/keep.txt"), "outside the sync folder");
    }
    EXPECT_TRUE(isSymlink(trash + "link"));
}

TEST(RecycleBin, FailedTrashKeepsTheFileAndReportsFailure) {
    // A regular file where the Trash folder should be: the move cannot happen.
    const std::string trashDir = Platform::dataHome() + "/Trash";
    const std::string aside = trashDir + ".aside";
    makeDirs(Platform::dataHome());
    const bool hadTrash = fileExists(trashDir);
    if (hadTrash) {
        // Trash content from other tests is set aside, not deleted. If that fails the test stops
        // before it writes anything in its place.
        ASSERT_EQ(::rename(trashDir.c_str(), aside.c_str()), 0);
    }
    writeFile(trashDir, "not a folder");

    TempDir dir;
    writeFile(dir / "doc.txt", "precious");
    // A failed move must not fall back to deleting for good, since the caller asked for a way
    // back.
    EXPECT_FALSE(deleteToRecycleBin(dir / "doc.txt", false));
    EXPECT_EQ(readFile(dir / "doc.txt"), "precious");

    ::unlink(trashDir.c_str());
    // The placeholder file has to be gone by now, because a folder cannot be renamed onto a
    // regular file. Leaving it there would break later trash tests in this process.
    if (hadTrash) ::rename(aside.c_str(), trashDir.c_str());
}

TEST(RecycleBin, PermanentDeleteRemovesTreesAndFiles) {
    TempDir dir;
    makeDirs(dir / "tree/a/b");
    writeFile(dir / "tree/a/b/f", "x");
    writeFile(dir / "tree/g", "y");
    // The tree is not empty, so its contents have to go before the folders can.
    EXPECT_TRUE(deleteToRecycleBin(dir / "tree", true));
    EXPECT_FALSE(fileExists(dir / "tree"));
    writeFile(dir / "plain", "z");
    EXPECT_TRUE(deleteToRecycleBin(dir / "plain", true));
    EXPECT_FALSE(fileExists(dir / "plain"));
}

TEST(Wipe, RemovesTheTreeButNeverFollowsLinksOutOfIt) {
    TempDir dir;
    makeDirs(dir / "outside/sub");
    writeFile(dir / "outside/sub/keep.txt", "outside file");
    writeFile(dir / "outside/file.txt", "outside file 2");

    makeDirs(dir / "synced/docs");
    writeFile(dir / "synced/docs/a.txt", "a");
    // Three kinds of link sit inside the tree: to a folder, to a file and to nothing. Each has to
    // be removed as an entry, since one left over would keep its folder from being deleted.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "synced/docs/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside/file.txt").c_str(), (dir / "synced/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "synced/dangling").c_str()), 0);

    EXPECT_TRUE(wipePath(dir / "synced"));
    EXPECT_FALSE(fileExists(dir / "synced"));
    // A walk that went through the folder link would have emptied this folder from the inside.
    EXPECT_EQ(readFile(dir / "outside/sub/keep.txt"), "outside file");
    EXPECT_EQ(readFile(dir / "outside/file.txt"), "outside file 2");

    // Wiping a link removes the link, not what it points to.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(wipePath(dir / "link"));
    EXPECT_FALSE(isSymlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "outside/sub/keep.txt"), "outside file");
    // Also when the path ends in a separator, which makes the system resolve a link.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(wipePath(dir / "link/"));
    EXPECT_FALSE(isSymlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "outside/sub/keep.txt"), "outside file");

    // A dangling link is still something to remove.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(wipePath(dir / "dangling"));
    // Checked with lstat because a test that follows links would find nothing at a dangling link,
    // removed or not.
    EXPECT_FALSE(isSymlink(dir / "dangling"));

    EXPECT_FALSE(wipePath(dir / "synced"));  // nothing left to remove
}

TEST(ExactCase, NamesCompareExactlyInNfc) {
    TempDir dir;
    makeDirs(dir / "Docs/Inner");
    writeFile(dir / "Docs/Inner/Report.txt", "r");
    // The two spellings look alike but differ in their bytes. Only this composed one is written to
    // disk, so finding the file by the other shows that both sides are normalized before they are
    // compared.
    const std::string nfcName = "caf\xC3\xA9.txt";   // é as one code point
    const std::string nfdName = "cafe\xCC\x81.txt";  // e + combining acute accent
    writeFile(dir / ("Docs/" + nfcName), "c");

    struct Case {
        std::string path;
        bool parents;
        bool exists;
        // Lets a caller tell "not there" from "could not look": "Docs/missing" is absent with
        // listed true, while below the wrongly spelled "docs" the absence is only a failure to
        // list.
        bool listed;  // every folder looked at could be listed
    };
    const Case cases[] = {
        {dir / "Docs/Inner/Report.txt", false, true, true},
        {dir / "Docs/Inner/Report.txt", true, true, true},
        {dir / "Docs/Inner/report.txt", false, false, true},
        {dir / "Docs/Inner/report.txt", true, false, true},
        {dir / "docs/Inner/Report.txt", false, false, false},  // the folder cannot be listed
        {dir / "docs/Inner/Report.txt", true, false, false},
        {dir / "Docs/Inner", true, true, true},
        {dir / "Docs/Inner/", true, true, true},
        {dir / ("Docs/" + nfdName), false, true, true},
        {dir / ("Docs/" + nfcName), true, true, true},
        {dir / "Docs/missing", false, false, true},
        {"/", false, true, true},
        {"", false, false, true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check passes only if the function
        // writes the flag, whichever way it goes.
        bool listed = !c.listed;
        EXPECT_EQ(existsWithExactCase(c.path, c.parents, &listed), c.exists) << c.path;
        EXPECT_EQ(listed, c.listed) << c.path;
        // The flag is optional, and leaving it out must not change the answer.
        EXPECT_EQ(existsWithExactCase(c.path, c.parents), c.exists) << c.path;
    }
}

TEST(ModifiedTime, SetsFilesAndFoldersAndRetriesWhenMissing) {
    TempDir dir;
    writeFile(dir / "f", "x");
    makeDirs(dir / "d");
    // Microseconds since 1970: one with a fraction, one a day and a quarter second before the
    // epoch, and the epoch itself, which must be taken as a real time and not as unset.
    const Poco::Timestamp::TimeVal times[] = {1714558830123456LL, -86400LL * 1000000 - 250000, 0};
    for (auto us : times) {
        for (const char* name : {"f", "d"}) {
            RecordedSleeps sleeps;
            ASSERT_TRUE(setFileModifiedTime(Poco::Timestamp(us), dir / name, sleeps.fn()));
            EXPECT_TRUE(sleeps.waits.empty());
            struct stat st;
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            // For the time before the epoch the seconds round down and the fraction stays
            // positive: -86401 s plus 750,000 us gives -86,400,250,000 us again.
            const Poco::Timestamp::TimeVal mtime = st.st_mtim.tv_sec * 1000000LL + st.st_mtim.tv_nsec / 1000;
            const Poco::Timestamp::TimeVal atime = st.st_atim.tv_sec * 1000000LL + st.st_atim.tv_nsec / 1000;
            EXPECT_EQ(mtime, us) << name;
            EXPECT_EQ(atime, us) << name;
        }
    }

    RecordedSleeps sleeps;
    EXPECT_FALSE(setFileModifiedTime(Poco::Timestamp(), dir / "missing", sleeps.fn()));
    // A missing file is tried again after each of 20 waits of 10 ms, so a real caller can be held
    // up for about 200 ms before it gets false.
    EXPECT_EQ(sleeps.waits, std::vector<long>(20, 10));
    EXPECT_FALSE(fileExists(dir / "missing"));
}

TEST(Attributes, ExecutableBitRoundTrip) {
    TempDir dir;
    writeFile(dir / "tool", "#!/bin/sh\n");
    ::chmod((dir / "tool").c_str(), 0644);
    makeDirs(dir / "folder");
    Poco::File tool(dir / "tool");

    EXPECT_EQ(getFileAttributesText(tool), "");
    // Folders commonly carry execute bits, as they are needed to enter them, so the mode alone
    // would give the wrong answer here.
    EXPECT_EQ(getFileAttributesText(Poco::File(dir / "folder")), "");  // folders are never "x"
    EXPECT_EQ(getFileAttributesText(Poco::File(dir / "missing")), "");

    // Unknown letters and empty pieces change nothing.
    for (const char* text : {"", ",", "r,h", "X,"}) {
        EXPECT_TRUE(applyFileAttributes(text, tool)) << text;
        EXPECT_EQ(getFileAttributesText(tool), "") << text;
    }
    EXPECT_TRUE(applyFileAttributes("x,", tool));
    // The text read back has the same form as the text applied, trailing comma included, so it can
    // be stored and applied again elsewhere.
    EXPECT_EQ(getFileAttributesText(tool), "x,");
    struct stat st;
    ASSERT_EQ(::stat(tool.path().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The bit has to be added to the present mode; setting the mode to the execute bit alone would
    // take away reading and writing.
    EXPECT_TRUE((st.st_mode & S_IWUSR) && (st.st_mode & S_IRUSR));  // nothing else taken away

    EXPECT_FALSE(applyFileAttributes("x,", Poco::File(dir / "missing")));
}

TEST(Attributes, TimesAndModesNeverReachThroughALink) {
    // A link in a synced folder never stands for the file it points to: setting a time or the
    // executable bit must not change a file outside the folder.
    TempDir outside, synced;
    writeFile(outside / "private", "data");
    ::chmod((outside / "private").c_str(), 0600);
    // A time clearly different from the one set through the link later, so a write that reached
    // the target would show.
    const Poco::Timestamp::TimeVal before = 1500000000LL * 1000000;
    ASSERT_TRUE(setFileModifiedTime(Poco::Timestamp(before), outside / "private"));
    ASSERT_EQ(::symlink((outside / "private").c_str(), (synced / "link").c_str()), 0);

    // The link gets its own time; it has no mode of its own to change.
    RecordedSleeps sleeps;
    const Poco::Timestamp::TimeVal later = 1714558830LL * 1000000;
    EXPECT_TRUE(setFileModifiedTime(Poco::Timestamp(later), synced / "link", sleeps.fn()));
    // False and not a silent success, so the caller knows that the attribute was not applied.
    EXPECT_FALSE(applyFileAttributes("x,", Poco::File(synced / "link")));

    struct stat st;
    // lstat reads the link's own time and the stat on the real path the target's; the new time
    // must show in the first and not in the second.
    ASSERT_EQ(::lstat((synced / "link").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, later / 1000000);
    ASSERT_EQ(::stat((outside / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, before / 1000000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(isSymlink(synced / "link"));
}

TEST(LinkedFolders, WritesBelowARootNeverPassThroughALink) {
    TempDir dir;
    const std::string root = dir.path() + "/Sync";
    const std::string outside = dir.path() + "/outside";
    Poco::File(root + "/a/b").createDirectories();
    Poco::File(outside).createDirectories();
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
    // A link one level further down, so checking only the first folder below the root would not be
    // enough.
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/a/inner").c_str()), 0);
    writeFile(root + "/a/file", "x");

    // False means the write may go ahead. True covers more than links: a file in the way, a path
    // outside the root and the root itself are refused as well.
    EXPECT_FALSE(linkedFolderOnTheWay(root, root + "/new.txt"));
    EXPECT_FALSE(linkedFolderOnTheWay(root, root + "/a/b/c.txt"));
    EXPECT_FALSE(linkedFolderOnTheWay(root + "/", root + "/a/b/c.txt")) << "root with '/'";
    EXPECT_FALSE(linkedFolderOnTheWay(root, root + "/a/missing/deeper/c.txt")) << "nothing below a missing folder";
    // Only the folders above the target are examined, so a caller that writes to the target has to
    // deal with a link there itself.
    EXPECT_FALSE(linkedFolderOnTheWay(root, root + "/link")) << "the target itself is not checked";
    EXPECT_TRUE(linkedFolderOnTheWay(root, root + "/link/x.txt"));
    EXPECT_TRUE(linkedFolderOnTheWay(root, root + "/a/inner/x.txt"));
    EXPECT_TRUE(linkedFolderOnTheWay(root, root + "/a/file/x.txt")) << "a file in the way";
    EXPECT_TRUE(linkedFolderOnTheWay(root, dir.path() + "/outside/x.txt")) << "not below the root";
    EXPECT_TRUE(linkedFolderOnTheWay(root, root)) << "the root is no item below itself";
    // The target is ".../Syncx/y", which begins with the text of ".../Sync" but is a sibling. The
    // match has to end at a separator.
    EXPECT_TRUE(linkedFolderOnTheWay(root, root + "x/y")) << "shares the root's text only";
}

TEST(ModifiedTime, SameWholeSecondIgnoresFractions) {
    // UtcTimeVal counts steps of 100 ns, so ten million of them make a second.
    const Poco::Timestamp::UtcTimeVal second = 10000000;
    const Poco::Timestamp::UtcTimeVal t = 135000000000000000LL;  // a whole second
    EXPECT_TRUE(sameWholeSecond(t, t + second - 1));
    EXPECT_FALSE(sameWholeSecond(t, t + second));
    EXPECT_FALSE(sameWholeSecond(t, t - 1));
    // Both values floor to second -1. Plain integer division would turn -1 into 0, part it from
    // -10,000,000 and wrongly join it with 0 in the next check.
    EXPECT_TRUE(sameWholeSecond(-1, -second)) << "negative values floor, they do not round to zero";
    EXPECT_FALSE(sameWholeSecond(-1, 0));
}
