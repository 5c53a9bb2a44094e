/*
 * Pins down the exact text that the path helpers return, mostly through tables of inputs and
 * expected outputs. The tests go from plain separator handling, through program and special
 * folders and folder creation, to the mappings between server, display and local paths. Those
 * mappings report a path they cannot or will not map as an empty string, so many rows expect "".
 * The folder tests also change the environment and the current directory, which belong to the
 * whole process.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "support/TestSupport.h"
#include "synccore/PathUtil.h"

using namespace dunmere::test;
namespace U = Brisel::Util;

namespace {

struct TextCase {
    std::string in;
    std::string out;
};


}  // namespace

TEST(PathSeparators, TrailingSeparatorIsExactlyOneSlash) {
    // A trailing run of either separator, mixed or not, shrinks to one '/', and a path without one
    // gains it. Separators further left keep their form, so only the end of C:\data// changes.
    // Empty input stays empty instead of turning into the root.
    const std::vector<TextCase> cases = {
        {"", ""},
        {"/", "/"},
        {"\\\\", "/"},
        {"a", "a/"},
        {"a/", "a/"},
        {"a\\", "a/"},
        {"/data//", "/data/"},
        {"C:\\data//", "C:\\data/"},
        {"a\\/\\", "a/"},
        {"/home/u", "/home/u/"},
    };
    for (const auto& c : cases) {
        // The old content shows that the result replaces the output string and is not appended to
        // it.
        std::string out = "stale";
        U::ensureTrailingBackslash(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(U::withTrailingSeparator(c.in), c.out) << c.in;
        // Despite its name, this call leaves one '/' at the end and even adds it to "a", so it
        // shares the table.
        EXPECT_EQ(U::trimTrailingSeparators(c.in), c.out) << c.in;
    }
    std::string same = "a//";
    U::ensureTrailingBackslash(same, same);
    EXPECT_EQ(same, "a/") << "input and output may be one string";
}

TEST(PathSeparators, RemoveEndingSeparatorTakesOneAndKeepsTheRoot) {
    // One separator goes per call, so "a//" becomes "a/" and not "a". A path that is nothing but a
    // single separator is kept, since removing it would turn the root into an empty path.
    const std::vector<TextCase> cases = {
        {"", ""},   {"a/", "a"},  {"a//", "a/"},  {"a\\\\", "a\\"},
        {"/", "/"}, {"\\", "\\"}, {"a/b", "a/b"}, {"/home/u/Sync/", "/home/u/Sync"},
    };
    for (const auto& c : cases) {
        std::string p = c.in;
        U::removeEndingSeparator(p);
        EXPECT_EQ(p, c.out) << c.in;
    }
}

TEST(PathSeparators, LeadingAndTrailingDropOneOfEither) {
    // Both calls drop at most one separator of either kind and leave a lone one in place. "\/a"
    // therefore keeps its second separator and becomes "/a".
    const std::vector<TextCase> leading = {
        {"", ""}, {"/", "/"}, {"\\", "\\"}, {"\\/a", "/a"}, {"//a", "/a"}, {"\\a", "a"}, {"a/", "a/"},
    };
    for (const auto& c : leading) EXPECT_EQ(U::withoutLeadingSeparator(c.in), c.out) << c.in;
    const std::vector<TextCase> trailing = {
        {"", ""}, {"\\", "\\"}, {"/", "/"}, {"a/", "a"}, {"a\\", "a"}, {"a//", "a/"}, {"/a", "/a"},
    };
    for (const auto& c : trailing) EXPECT_EQ(U::withoutTrailingSeparator(c.in), c.out) << c.in;
}

TEST(PathSeparators, SplitPathAppendsFolderAndAssignsName) {
    struct Case {
        std::string path, folderBefore, name, folder;
    };
    // The folder part is appended to what the caller passes in, while the name is assigned: "a/b"
    // with "pre" gives "prea/" and "b". Backslashes in the folder become '/', but doubled
    // separators stay doubled. An empty path leaves both outputs as they were, so callers have to
    // initialise them.
    const std::vector<Case> cases = {
        {"", "pre", "untouched", "pre"},
        {"\\", "", "", "/"},
        {"C:/data\\sub/file.txt", "", "file.txt", "C:/data/sub/"},
        {"/home/u/file", "", "file", "/home/u/"},
        {"dir/", "", "", "dir/"},
        {"file.txt", "", "file.txt", ""},
        {"a//b", "", "b", "a//"},
        {"a/b", "pre", "b", "prea/"},
    };
    for (const auto& c : cases) {
        std::string name = "untouched", folder = c.folderBefore;
        U::splitPath(c.path, name, folder);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
    }
}

TEST(PathText, ConversionsKeepTheirExactText) {
    // Each separator of either kind turns into two backslashes, and runs are not merged. The two
    // that start a UNC path thus become four.
    const std::vector<TextCase> doubled = {
        {"", ""},           {"\\\\srv\\share", "\\\\\\\\srv\\\\share"},
        {"a/b", "a\\\\b"},  {"/x/", "\\\\x\\\\"},
        {"plain", "plain"},
    };
    for (const auto& c : doubled) EXPECT_EQ(U::toDoubleBackslashPath(c.in), c.out) << c.in;

    // A UNC path loses its two leading backslashes and gets the UNC form of the prefix; other text
    // just gets the plain prefix in front. The last row shows that an existing prefix is not
    // recognised, so converting a path twice prefixes it twice.
    const std::vector<TextCase> longPaths = {
        {"C:\\x", "\\\\?\\C:\\x"},
        {"\\\\srv\\s\\x", "\\\\?\\UNC\\srv\\s\\x"},
        {"/home/u", "\\\\?\\/home/u"},
        {"\\\\?\\C:\\x", "\\\\?\\\\\\?\\C:\\x"},
    };
    for (const auto& c : longPaths) EXPECT_EQ(U::toLongPath(c.in), c.out) << c.in;

    // Two leading backslashes make a path UNC, even with a server name alone. Behind the long-path
    // prefix it counts only if UNC follows, and leading forward slashes do not count.
    const std::vector<std::pair<std::string, bool>> unc = {
        {"\\\\srv\\s", true},    {"\\\\srv", true},  {"\\\\?\\UNC\\srv\\s", true},
        {"\\\\?\\C:\\x", false}, {"//srv/s", false}, {"/home/u", false},
        {"\\", false},           {"", false},        {"C:\\x", false},
    };
    for (const auto& c : unc) EXPECT_EQ(U::isUncPath(c.first), c.second) << c.first;

    const std::vector<TextCase> forward = {
        {"C:\\a\\b\\", "C:/a/b/"}, {"a/b\\c", "a/b/c"}, {"", ""}, {"\\\\srv\\s", "//srv/s"}};
    for (const auto& c : forward) EXPECT_EQ(U::toForwardSlashes(c.in), c.out) << c.in;
    const std::vector<TextCase> back = {
        {"/x/y", "\\x\\y"}, {"a/b\\c", "a\\b\\c"}, {"", ""}, {"//srv/s", "\\\\srv\\s"}};
    for (const auto& c : back) EXPECT_EQ(U::toBackslashes(c.in), c.out) << c.in;
}

TEST(ProgramFolders, ExecutableFolderAndCurrentDirectory) {
    std::string folder = U::getExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, Platform::executableFolder());
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(U::getModuleFilePath(), folder);
    EXPECT_EQ(U::getProgramDirectory(), folder) << "already absolute";

    TempDir dir;
    // Moving away first makes the next call prove something: the process must really change back
    // to the program folder. getcwd returns a path without symbolic links, so folder has to be in
    // that form as well.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(U::setCurrentDirectoryToProgramFolder(), folder);
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), folder);
}

TEST(ProgramFolders, SpecialFoldersComeFromXdg) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path());
    ScopedEnv conf("XDG_CONFIG_HOME", dir / "cfg");
    ScopedEnv data("XDG_DATA_HOME", dir / "data");
    makeDirs(dir / "cfg");
    // The desktop entry needs $HOME expanded, while the documents entry is absolute and is used as
    // it stands. Pictures has no entry, so the lookup below falls back to a folder under HOME.
    writeFile(dir / "cfg/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(U::getDesktopFolder(), dir / "Schreibtisch");
    EXPECT_EQ(U::getSpecialFolder(U::CSIDL_DESKTOPDIRECTORY), dir / "Schreibtisch");
    EXPECT_EQ(U::getDocumentsFolder(), "/srv/docs");
    EXPECT_EQ(U::getSpecialFolder(U::CSIDL_APPDATA), dir / "cfg");
    EXPECT_EQ(U::getSpecialFolder(U::CSIDL_LOCAL_APPDATA), dir / "data");
    EXPECT_EQ(U::getSpecialFolder(U::CSIDL_PROFILE), dir.path());
    EXPECT_EQ(U::getSpecialFolder(U::CSIDL_MYPICTURES), dir / "Pictures");
    EXPECT_EQ(U::getSpecialFolder(0x23), "") << "a folder we do not map";
    EXPECT_EQ(U::getSpecialFolder(-1), "");
}

TEST(CreateDirectories, CreatesEveryMissingParent) {
    TempDir dir;
    // One, two and four levels below an existing folder: every depth gets its parents.
    for (const std::string rel : {"a", "b/c", "d/e/f/g", "h/i/"}) {
        // "h/i/" ends in a separator, which must not stop its last level from being created.
        U::createDirectories(Poco::File(dir / rel));
        struct stat st;
        ASSERT_EQ(::stat((dir / rel).c_str(), &st), 0) << rel;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
    }
    // Relative paths resolve against the current folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    U::createDirectories(Poco::File("rel/x/y"));
    EXPECT_TRUE(fileExists(dir / "rel/x/y"));
}

TEST(CreateDirectories, ExistingFolderIsLeftAloneAndFailuresAreLogged) {
    TempDir dir;
    makeDirs(dir / "there");
    writeFile(dir / "there/keep", "data");
    {
        // This capture covers only the call on an existing folder, which must not be logged as a
        // failure.
        LogCapture log;
        U::createDirectories(Poco::File(dir / "there"));
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(readFile(dir / "there/keep"), "data");

    // A file stands where a parent should be: nothing is created, nothing is raised, and each
    // level that could not be made says so.
    writeFile(dir / "file", "not a folder");
    LogCapture log;
    U::createDirectories(Poco::File(dir / "file/x/y"));
    EXPECT_EQ(readFile(dir / "file"), "not a folder");
    auto lines = log.lines();
    // "file" exists and gives no line; "file/x" and "file/x/y" cannot be made and give one each.
    ASSERT_EQ(lines.size(), 2u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    for (const auto& line : lines)
        EXPECT_EQ(line.text.rfind("Brisel::Util::createDirectoriesException", 0), 0u) << line.text;
}

TEST(ServerPaths, RemoteToDisplay) {
    // The first component picks the display root: the account name, SHARED or EXTERNAL, compared
    // with case. Repeated slashes merge and a trailing one is dropped, so "//alice//docs/" gives
    // "My Files/docs". A share owned by the team-folder account "tf" moves to the team-folder root
    // and loses the account name. Other accounts' paths give "".
    struct Case {
        std::string path, wide, narrow;  // wide: network folders shown; narrow: left out
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"/", "", ""},
        {"/alice", "My Files", "My Files"},
        {"/alice/docs/a.txt", "My Files/docs/a.txt", "My Files/docs/a.txt"},
        {"//alice//docs/", "My Files/docs", "My Files/docs"},
        {"/SHARED", "Shared with Me", "Shared with Me"},
        {"/SHARED/bob/x", "Shared with Me/bob/x", "Shared with Me/bob/x"},
        {"/SHARED/tf", "Team Folders", "Team Folders"},
        {"/SHARED/tf/x/y", "Team Folders/x/y", "Team Folders/x/y"},
        {"/EXTERNAL", "Network", ""},
        {"/EXTERNAL/srv/a", "Network/srv/a", ""},
        {"/bob/x", "", ""},
        {"/shared/bob/x", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U::mapRemotePathToDisplay("alice", c.path, "Network", "Team Folders", "tf", false), c.wide)
            << c.path;
        EXPECT_EQ(U::mapRemotePathToDisplay("alice", c.path, "Network", "Team Folders", "tf", true), c.narrow)
            << c.path;
        // The short overload takes no network-folder name and has to match the form that leaves
        // network folders out.
        EXPECT_EQ(U::mapRemotePathToDisplay("alice", c.path, "Team Folders", "tf"), c.narrow) << c.path;
    }
    // Without a team-folder account every share is a plain share.
    EXPECT_EQ(U::mapRemotePathToDisplay("alice", "/SHARED/tf/x", "Team Folders", ""), "Shared with Me/tf/x");
    // Without a network-folder name there is nothing to show network folders under.
    EXPECT_EQ(U::mapRemotePathToDisplay("alice", "/EXTERNAL/a", "", "Team Folders", "tf", false), "");
}

TEST(ServerPaths, DisplayToRemote) {
    struct Case {
        std::string display, remote;
    };
    // Only "My Files" maps to a server folder by itself; the other roots need more below them. A
    // share needs the owner and a name, so "Shared with Me/bob" gives "" and "Shared with
    // Me/bob/x" gives "/SHARED/bob/x". The team-folder account is refused under the shared root
    // because its shares are displayed under the team-folder root.
    const std::vector<Case> cases = {
        {"", ""},
        {"/", ""},
        {"My Files", "/alice"},
        {"My Files//a/", "/alice/a"},
        {"My Files/docs/a.txt", "/alice/docs/a.txt"},
        {"Shared with Me", ""},
        {"Shared with Me/bob", ""},
        {"Shared with Me/bob/x", "/SHARED/bob/x"},
        {"Shared with Me/tf/x", ""},
        {"Team Folders", ""},
        {"Team Folders/x/y", "/SHARED/tf/x/y"},
        {"Network", ""},
        {"Network/srv/a", "/EXTERNAL/srv/a"},
        {"my files/a", ""},
        {"Elsewhere/a", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U::mapDisplayPathToRemote("alice", c.display, "Network", "Team Folders", "tf"), c.remote)
            << c.display;
    EXPECT_EQ(U::mapDisplayPathToRemote("alice", "Network/a", "Network", "Team Folders", "tf", true), "");
    // The fixed roots are tested first: settings that reuse their names never match.
    EXPECT_EQ(U::mapDisplayPathToRemote("alice", "My Files/a", "My Files", "My Files", "tf"), "/alice/a");
    // No team-folder account: no team folder to map to.
    EXPECT_EQ(U::mapDisplayPathToRemote("alice", "Team Folders/x", "Network", "Team Folders", ""), "");

    // One path per root has to survive the trip to display form and back. This holds for paths
    // deep enough to map back: "/SHARED" would display as "Shared with Me", which returns "".
    for (const std::string p : {"/alice/d/a.txt", "/SHARED/bob/x", "/SHARED/tf/x", "/EXTERNAL/srv/a"}) {
        std::string display = U::mapRemotePathToDisplay("alice", p, "Network", "Team Folders", "tf", false);
        EXPECT_EQ(U::mapDisplayPathToRemote("alice", display, "Network", "Team Folders", "tf"), p) << display;
    }
}

TEST(ServerPaths, RemoteToLocalJoinsInsideTheRoot) {
    const std::string root = "/alice/docs", local = "/home/u/Sync";
    // The part below the server root is put behind the local root, and a single trailing '/' is
    // dropped. Names that merely start with dots, such as "..." and ".hidden", are ordinary names.
    const std::vector<TextCase> cases = {
        {"/alice/docs", "/home/u/Sync"},
        {"/alice/docs/", "/home/u/Sync"},
        {"/alice/docs/a", "/home/u/Sync/a"},
        {"/alice/docs/a/b.txt", "/home/u/Sync/a/b.txt"},
        {"/alice/docs/a/", "/home/u/Sync/a"},
        {"/alice/docs/...", "/home/u/Sync/..."},
        {"/alice/docs/.hidden", "/home/u/Sync/.hidden"},
        {"/alice/docs/na me ü", "/home/u/Sync/na me ü"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U::remoteToLocalPath(c.in, root, local), c.out) << c.in;
        EXPECT_EQ(U::remoteToLocalPath(c.in, root + "/", local + "/"), c.out) << "roots with '/': " << c.in;
    }
    // With "/" as a root, the join must neither lose the first component nor produce "//x".
    EXPECT_EQ(U::remoteToLocalPath("/alice/x", "/", "/home/u/Sync"), "/home/u/Sync/alice/x");
    EXPECT_EQ(U::remoteToLocalPath("/alice/x", "/alice", "/"), "/x");
}

TEST(ServerPaths, RemoteToLocalRejectsHostilePaths) {
    const std::string root = "/alice/docs", local = "/home/u/Sync";
    // Refused paths are not cleaned up: one bad component makes the whole result empty. A
    // comparison of text alone would accept "/alice/docsX/a", and one of length alone
    // "/bob/docs/a", since "/bob/docs/a" and the root both have 11 characters. The last entry
    // passes its length, 15, because a string built from the literal alone would end at the zero
    // byte and become the valid "/alice/docs/a".
    const std::vector<std::string> hostile = {
        "",
        "/alice",          // above the root
        "/alice/docsX/a",  // shares the root's text but is not below it
        "/alice/other/a",
        "/bob/docs/a",  // as long as the root, another folder
        "relative/alice/docs/a",
        "/alice/docs/..",
        "/alice/docs/../../../etc/passwd",
        "/alice/docs/a/../../..",
        "/alice/docs/./a",
        "/alice/docs/.",
        "/alice/docs//a",
        "/alice/docs//",
        "/alice/docs/a//",
        "/alice/docs/a\\..\\..\\x",  // '\' inside a component
        "/alice/docs/..\\x",
        std::string("/alice/docs/a\nb"),
        std::string("/alice/docs/a\x7f"),
        std::string("/alice/docs/a\0b", 15),
    };
    for (const auto& p : hostile) EXPECT_EQ(U::remoteToLocalPath(p, root, local), "") << p;
    EXPECT_EQ(U::remoteToLocalPath("/alice/docs/a", root, ""), "") << "no local root";
}

TEST(ServerPaths, RelativeJoinAndSplit) {
    struct Rel {
        std::string path, root, out;
    };
    // Server paths: '/' is the only separator, and a root names the same folder whatever number
    // of '/' it ends in, as the check of a path against its root reads it.
    const std::vector<Rel> rel = {
        {"/r/a/b", "/r", "a/b"},
        {"/r/a/b/", "/r/", "a/b"},
        {"/r/a/b//", "/r", "a/b"},
        {"/r", "/r", ""},
        {"/r/", "/r", ""},
        {"/r", "/r/x", ""},
        {"/r/a", "", "r/a"},
        {"/r/a", "/", "r/a"},
        {"/a/bcd", "/a///", "bcd"},
        {"/a/b", "/a///", "b"},
        {"/a", "/a///", ""},
        {"/a/b\\/x", "/a/b\\", "x"},
        {"/a/b\\", "/a/b\\", ""},
        {"/r/a\\", "/r", "a\\"},
        {"/r/\\a", "/r", "\\a"},
        {"C:\\r\\a", "C:\\r", "\\a"},
    };
    // The root's trailing slashes have to go before its length is used. "/a///" has five
    // characters, so cutting that many from "/a/bcd" would leave "d" instead of "bcd", and "/a/b"
    // is shorter still. A backslash is part of a name and survives at either end of the result. A
    // root longer than the path gives "".
    for (const auto& c : rel)
        EXPECT_EQ(U::getRelativePath(c.path, c.root), c.out) << c.path << " | " << c.root;

    struct Join {
        std::string rel, base, out;
    };
    const std::vector<Join> join = {
        {"a\\b", "/alice", "/alice/a/b"},
        {"a/b/", "/alice", "/alice/a/b"},
        {"", "/alice", "/alice"},
        {"", "/alice/", "/alice/"},
        {"a", "", "/a"},
        {"", "", ""},
        {"a", "/alice/", "/alice//a"},
    };
    // The relative part gets '/' for each backslash and loses its trailing one. The base is used
    // unchanged, so a base ending in '/' leads to two in a row, and an empty relative part returns
    // the base exactly as given. The optional third argument does not alter the results here.
    for (const auto& c : join) {
        EXPECT_EQ(U::joinRemotePath(c.rel, c.base), c.out) << c.rel << " | " << c.base;
        EXPECT_EQ(U::joinRemotePath(c.rel, c.base, "/home/u/Sync"), c.out) << c.rel << " | " << c.base;
    }

    struct Split {
        std::string path, name, parent;
    };
    const std::vector<Split> split = {
        {"/alice/docs/a.txt", "a.txt", "/alice/docs/"},
        {"/alice/docs/", "", "/alice/docs/"},
        {"a.txt", "a.txt", ""},
        {"", "untouched", ""},
        {"a\\b/c", "c", "a\\b/"},
    };
    // Unlike splitPath, this splits at '/' only and leaves backslashes alone: "a\b/c" has the
    // parent "a\b/". The parent keeps its final '/', and an empty path leaves name untouched.
    for (const auto& c : split) {
        std::string name = "untouched", parent;
        U::splitRemotePath(c.path, name, parent);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(parent, c.parent) << c.path;
    }
}

TEST(LocalPaths, JoinUnderRootTakesOnlySafeComponents) {
    const std::vector<TextCase> cases = {
        {"", "/home/u/Sync"},
        {"a", "/home/u/Sync/a"},
        {"a/b c/ü.txt", "/home/u/Sync/a/b c/ü.txt"},
        {"...", "/home/u/Sync/..."},
        {"..", ""},
        {"a/../..", ""},
        {"./a", ""},
        {"a//b", ""},
        {"a/", ""},
        {"/a", ""},
        {"a\\b", ""},
        {std::string("a\nb"), ""},
    };
    // This is stricter than remoteToLocalPath, which drops one trailing '/': here "a/" is refused
    // because its last component is empty. An empty relative path is valid and gives the root
    // without a trailing '/', so "" as a result means refusal.
    for (const auto& c : cases) {
        EXPECT_EQ(U::joinUnderRoot("/home/u/Sync", c.in), c.out) << c.in;
        EXPECT_EQ(U::joinUnderRoot("/home/u/Sync/", c.in), c.out) << "root with '/': " << c.in;
    }
    // Without a root there is nothing to join under, so the result is "" and not a relative "a" or
    // an absolute "/a".
    EXPECT_EQ(U::joinUnderRoot("", "a"), "");
    EXPECT_EQ(U::joinUnderRoot("/", "a"), "/a");
}
