// Folders no longer shared: on real folder trees below a temporary sync path, what goes to the
// Trash (the test process's own), what stays, and that nothing is lost on the way.
#include <Poco/File.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "EngineTestSupport.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "platform/Folders.h"
#include "support/TestSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// The bytes of every file below `root` by relative path, folders as "<folder>/"; links as "-> target".
// Not the folder's identity file, which is the program's own and never synced.
std::map<std::string, std::string> treeOf(const std::string& root) {
    // An ordered map makes two trees comparable with a single ==, and a failed comparison prints
    // its entries in a steady order.
    std::map<std::string, std::string> out;
    // The lambda calls itself, so it needs a named std::function that it captures by reference. It
    // returns void because ASSERT_EQ leaves its function with a bare return: a failed lstat ends
    // that one folder's listing, its callers carry on, and a partial map comes back with the
    // failure recorded.
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                           const std::string& rel) {
        std::vector<std::string> names;
        Poco::File(dir).list(names);
        for (const auto& name : names) {
            if (isFolderMarkerName(name)) continue;
            const std::string path = dir + "/" + name;
            const std::string r = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            // lstat looks at the entry itself. With stat, a link to a folder would count as a
            // folder and the walk would list, or loop through, files that lie elsewhere.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                // readlink adds no terminating zero, so the string is built from the returned
                // length. On failure n is -1 and the entry becomes "-> " with no target.
                const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
                out[r] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else if (S_ISDIR(st.st_mode)) {
                // The slash keeps an empty folder apart from an empty file: "empty/" and "empty"
                // would otherwise both map to "" under the same key.
                out[r + "/"] = "";
                walk(path, r);
            } else {
                out[r] = readFile(path);
            }
        }
    };
    // A missing root gives the same empty map as an empty folder, so a caller that cares about the
    // difference has to check for existence itself.
    if (Poco::File(root).exists()) walk(root, "");
    return out;
}

// A worker with a temporary sync path, no server: the cleanup works on the disk and the
// sync database alone.
struct UnsharedFixture {
    // A map passed here replaces the default as a whole, so a test that changes another setting
    // must name "removeunshared" again to keep the cleanup on.
    explicit UnsharedFixture(std::map<std::string, std::string> settings = {{"removeunshared", "1"}}) {
        syncPath = dir / "sync";
        makeDirs(syncPath);
        makeDirs(dir / "data");
        auto record = Nimbrel::makeSAXRecord({{"url", "http://127.0.0.1:9"},
                                              {"profile", "alice"},
                                              {"teamfoldername", "Team Folders"},
                                              {"teamfolderaccount", "teamacct"},
                                              {"networkfoldername", "Network Folders"}});
        // The overrides go in after the standard values and before the worker loads the record, so
        // a test's value wins, such as an empty "teamfoldername".
        for (const auto& [key, value] : settings) (*record)[key] = value;
        config = {record};
        syncDB.reset(new KwSyncDB);
        // EXPECT rather than ASSERT, because gtest's fatal checks return from the function and
        // cannot be used in a constructor. A database that fails to open is reported and the setup
        // goes on.
        EXPECT_TRUE(syncDB->open(dir / "data/dunmere.db"));
        activityDB.reset(new KwActivityDB);
        EXPECT_TRUE(activityDB->open(dir / "data/kwactivity.db"));
        worker.reset(new KwWorker(syncPath, dir / "data", syncDB, activityDB, false));
        // These names are fixed, even for a test that overrides the record; such a test changes
        // only what the worker reads from the config.
        worker->loadSettings(config, "Network Folders", "Team Folders", "teamacct");
        worker->setCurrentProfile("alice");
    }
    // Fills the sync database with the folders that count as stored sync folders. With no names
    // nothing is written, which is how the case without stored folders is made.
    void storeFolders(const std::vector<std::string>& names) {
        for (const auto& name : names) EXPECT_TRUE(syncDB->setStatusSet(name, "status of " + name));
    }
    // Builds the other input of the cleanup, the folder list as the server would send it. It is
    // separate from storeFolders so that a test can let the two disagree.
    static Nimbrel::SAXRecordList serverList(const std::vector<std::string>& names) {
        Nimbrel::SAXRecordList list;
        for (const auto& name : names)
            list.push_back(Nimbrel::makeSAXRecord({{"name", name}, {"statusset", "s"}}));
        return list;
    }
    void file(const std::string& rel, const std::string& bytes) {
        const std::string path = syncPath + "/" + rel;
        // The path always holds the slash added after syncPath, so rfind finds one; for "Team
        // Folders/t.txt" this creates "Team Folders" and any missing parents.
        makeDirs(path.substr(0, path.rfind('/')));
        writeFile(path, bytes);
    }
    void folder(const std::string& rel) { makeDirs(syncPath + "/" + rel); }
    std::string at(const std::string& rel) const { return syncPath + "/" + rel; }

    // Declared first and so destroyed last: the worker and the fixture's database handles are
    // released before the folder they work in goes.
    TempDir dir;
    std::string syncPath;
    Nimbrel::SAXRecordList config;
    KwSyncDBPtr syncDB;
    KwActivityDBPtr activityDB;
    std::unique_ptr<KwWorker> worker;
};

// The tree below `rel` as it was, and as it is now in the Trash: nothing of it may be lost.
void expectInTrash(const UnsharedFixture& f, const std::string& rel,
                   const std::map<std::string, std::string>& before) {
    EXPECT_FALSE(Poco::File(f.at(rel)).exists()) << rel;
    const std::string trashed = trashedAs(f.at(rel));
    // An empty path means nothing was found in the Trash for this original path. The ASSERT leaves
    // only this helper, so the calling test still checks its other folders.
    ASSERT_FALSE(trashed.empty()) << rel << " is not in the Trash";
    // Keys are relative to the folder itself, so the tree compares equal although it now lies
    // elsewhere. The caller must take `before` ahead of the cleanup.
    EXPECT_EQ(treeOf(trashed), before) << rel;
}

}  // namespace

TEST(UnsharedFolders, FoldersOfNoSharedSyncFolderGoToTheTrash) {
    UnsharedFixture f;
    // "/SHARED/bob/Proj" lies on disk at "Shared with Me/bob/Proj", while "/SHARED/teamacct/Plans"
    // lies at "Team Folders/Plans", because teamacct is the configured team folder account.
    f.storeFolders({"/alice", "/SHARED/bob/Proj", "/SHARED/carol/BC", "/SHARED/teamacct/Plans"});
    f.file("My Files/mine.txt", "mine");
    f.file("Shared with Me/bob/Proj/p.txt", "project");
    f.file("Shared with Me/bob/Old/o.txt", "old project");
    // An empty folder shows up only through its own "empty/" key, so this checks that a trashed
    // tree keeps folders without files too.
    f.folder("Shared with Me/bob/Old/empty");
    f.file("Shared with Me/bob/note.txt", "a file beside the folders");
    // Nothing of dave's is shared, so his folder goes as one item. bob's has to stay for the sake
    // of Proj, and only Old below it goes.
    f.file("Shared with Me/dave/Gone/g.txt", "dave's");
    f.file("Shared with Me/loose.txt", "loose file");
    // "carol/B" lies beside the shared "carol/BC": a part of that path, so it stays.
    f.file("Shared with Me/carol/B/b.txt", "b");
    f.file("Shared with Me/carol/BC/bc.txt", "bc");
    f.file("Team Folders/Plans/Sub/s.txt", "plans");
    f.file("Team Folders/Archive/a.txt", "archive");
    f.file("Team Folders/readme.txt", "team readme");

    const auto bobOld = treeOf(f.at("Shared with Me/bob/Old"));
    const auto dave = treeOf(f.at("Shared with Me/dave"));
    const auto archive = treeOf(f.at("Team Folders/Archive"));
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList(
        {"/alice", "/SHARED/bob/Proj", "/SHARED/carol/BC", "/SHARED/teamacct/Plans"}));

    // Comparing the whole tree catches a folder wrongly removed, one wrongly kept and anything the
    // cleanup might add to the sync path.
    EXPECT_EQ(treeOf(f.syncPath), (std::map<std::string, std::string>{
                                      {"My Files/", ""},
                                      {"My Files/mine.txt", "mine"},
                                      {"Shared with Me/", ""},
                                      {"Shared with Me/bob/", ""},
                                      {"Shared with Me/bob/Proj/", ""},
                                      {"Shared with Me/bob/Proj/p.txt", "project"},
                                      {"Shared with Me/bob/note.txt", "a file beside the folders"},
                                      {"Shared with Me/carol/", ""},
                                      {"Shared with Me/carol/B/", ""},
                                      {"Shared with Me/carol/B/b.txt", "b"},
                                      {"Shared with Me/carol/BC/", ""},
                                      {"Shared with Me/carol/BC/bc.txt", "bc"},
                                      {"Shared with Me/loose.txt", "loose file"},
                                      {"Team Folders/", ""},
                                      {"Team Folders/Plans/", ""},
                                      {"Team Folders/Plans/Sub/", ""},
                                      {"Team Folders/Plans/Sub/s.txt", "plans"},
                                      {"Team Folders/readme.txt", "team readme"},
                                  }));
    expectInTrash(f, "Shared with Me/bob/Old", bobOld);
    expectInTrash(f, "Shared with Me/dave", dave);
    expectInTrash(f, "Team Folders/Archive", archive);
}

TEST(UnsharedFolders, WithoutSharedSyncFoldersEveryFolderOfBothRootsGoes) {
    UnsharedFixture f;
    // "/alice" lies in neither shared root. It is stored because with no stored sync folder at all
    // the cleanup would be skipped.
    f.storeFolders({"/alice"});
    f.file("Shared with Me/bob/Proj/p.txt", "p");
    f.file("Shared with Me/top.txt", "t");
    f.file("Team Folders/T/t.txt", "team");
    f.file("Team Folders/t.txt", "team file");
    const auto bob = treeOf(f.at("Shared with Me/bob"));
    const auto team = treeOf(f.at("Team Folders/T"));
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/alice"}));
    EXPECT_EQ(treeOf(f.syncPath), (std::map<std::string, std::string>{{"Shared with Me/", ""},
                                                                      {"Shared with Me/top.txt", "t"},
                                                                      {"Team Folders/", ""},
                                                                      {"Team Folders/t.txt", "team file"}}));
    expectInTrash(f, "Shared with Me/bob", bob);
    expectInTrash(f, "Team Folders/T", team);
}

TEST(UnsharedFolders, NothingHappensWithoutReasonToClean) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        std::vector<std::string> stored;
        std::vector<std::string> listed;
        // Text the log must contain, or null where no message is checked.
        const char* log;
    } cases[] = {
        // An empty or unreadable folder list says nothing about what is still shared.
        {"empty folder list",
         {{"removeunshared", "1"}},
         {"/alice"},
         {},
         "the folder list from the server holds no folder"},
        {"no stored sync folder",
         {{"removeunshared", "1"}},
         {},
         {"/alice"},
         "Skipping Cleaning because no sync folders found "},
        {"setting off", {{"removeunshared", "0"}}, {"/alice"}, {"/alice"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UnsharedFixture f(c.settings);
        f.storeFolders(c.stored);
        // Both folders are unshared in each case and would go to the Trash if the cleanup ran, so
        // an unchanged tree shows that it held back.
        f.file("Shared with Me/bob/Proj/p.txt", "p");
        f.file("Team Folders/T/t.txt", "t");
        const auto before = treeOf(f.syncPath);
        LogCapture log;
        f.worker->removeUnsharedFolders(UnsharedFixture::serverList(c.listed));
        EXPECT_EQ(treeOf(f.syncPath), before);
        // The tree comparison alone would miss a folder that was copied to the Trash while its
        // source stayed.
        EXPECT_TRUE(trashedAs(f.at("Shared with Me/bob")).empty());
        EXPECT_TRUE(trashedAs(f.at("Team Folders/T")).empty());
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}

TEST(UnsharedFolders, ContentsOfASharedSyncFolderStay) {
    // Sync folders at the owner level and at the team-folder root: what lies inside them is
    // theirs, however deep the cleanup looks.
    UnsharedFixture f;
    f.storeFolders({"/SHARED/bob", "/SHARED/teamacct"});
    f.file("Shared with Me/bob/Sub/s.txt", "s");
    f.file("Shared with Me/bob/Other/o.txt", "o");
    f.file("Team Folders/Plans/p.txt", "p");
    // The one folder that must go. Without it the test would also pass if the cleanup did nothing.
    f.file("Shared with Me/eve/E/e.txt", "e");
    const auto eve = treeOf(f.at("Shared with Me/eve"));
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/SHARED/bob", "/SHARED/teamacct"}));
    EXPECT_EQ(readFile(f.at("Shared with Me/bob/Sub/s.txt")), "s");
    EXPECT_EQ(readFile(f.at("Shared with Me/bob/Other/o.txt")), "o");
    EXPECT_EQ(readFile(f.at("Team Folders/Plans/p.txt")), "p");
    expectInTrash(f, "Shared with Me/eve", eve);
}

TEST(UnsharedFolders, AFolderTheServerListsStaysBeforeItsFirstSave) {
    UnsharedFixture f;
    f.storeFolders({"/alice"});
    f.file("Shared with Me/bob/New/n.txt", "new share");
    f.file("Shared with Me/bob/Stale/s.txt", "stale");
    const auto stale = treeOf(f.at("Shared with Me/bob/Stale"));
    // bob/New is in the server's list but not in the database, and being in either is enough to
    // stay. Stale is in neither, so it goes, and bob's folder remains around New.
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/alice", "/SHARED/bob/New"}));
    EXPECT_EQ(readFile(f.at("Shared with Me/bob/New/n.txt")), "new share");
    expectInTrash(f, "Shared with Me/bob/Stale", stale);
}

TEST(UnsharedFolders, AMissingSharedWithMeFolderStillCleansTheTeamFolders) {
    UnsharedFixture f;
    f.storeFolders({"/alice"});
    f.file("Team Folders/T/t.txt", "t");
    const auto team = treeOf(f.at("Team Folders/T"));
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/alice"}));
    // The missing root must neither end the cleanup early nor be created by it.
    EXPECT_FALSE(Poco::File(f.at("Shared with Me")).exists());
    expectInTrash(f, "Team Folders/T", team);
}

TEST(UnsharedFolders, AFailedTrashMoveKeepsTheFolder) {
    UnsharedFixture f;
    f.storeFolders({"/alice"});
    f.file("Shared with Me/bob/Proj/p.txt", "keep me");
    // A regular file where the Trash folder belongs: no move can succeed.
    const std::string trashDir = Platform::dataHome() + "/Trash";
    const std::string aside = trashDir + ".aside";
    makeDirs(Platform::dataHome());
    // Earlier tests in this process may have filled the Trash, so it is set aside and put back
    // afterwards.
    const bool hadTrash = fileExists(trashDir);
    if (hadTrash) {
        ASSERT_EQ(::rename(trashDir.c_str(), aside.c_str()), 0);
    }
    // From here until the unlink no fatal check may be added: its early return would leave a plain
    // file in place of the Trash for the tests that follow.
    writeFile(trashDir, "not a folder");
    LogCapture log;
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/alice"}));
    ::unlink(trashDir.c_str());
    // The plain file has to be gone by now, since rename cannot put a folder over a regular file.
    if (hadTrash) {
        ASSERT_EQ(::rename(aside.c_str(), trashDir.c_str()), 0);
    }
    EXPECT_EQ(readFile(f.at("Shared with Me/bob/Proj/p.txt")), "keep me");
    // The message names bob's folder, not Proj, because the topmost unshared folder is what the
    // cleanup tries to move.
    EXPECT_TRUE(log.contains(
        Poco::Message::PRIO_ERROR,
        "Kept unwanted Folder, it could not be moved to the Trash: " + f.at("Shared with Me/bob")))
        << log.text();
}

TEST(UnsharedFolders, NothingIsRemovedThroughALink) {
    UnsharedFixture f;
    f.storeFolders({"/alice"});
    TempDir outside;
    makeDirs(outside / "Folder");
    writeFile(outside / "Folder/keep.txt", "outside the sync path");
    // "Shared with Me" itself a link, and a link among the team folders.
    ASSERT_EQ(::symlink(outside.path().c_str(), f.at("Shared with Me").c_str()), 0);
    // The team root must be a real folder before a link can be made in it, whereas "Shared with
    // Me" must not exist yet, or symlink would fail.
    f.folder("Team Folders");
    ASSERT_EQ(::symlink((outside / "Folder").c_str(), f.at("Team Folders/Linked").c_str()), 0);
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/alice"}));
    // If the first link were followed, "Folder" would look like an owner's folder with nothing
    // shared and be moved away.
    EXPECT_EQ(readFile(outside / "Folder/keep.txt"), "outside the sync path");
    EXPECT_EQ(treeOf(f.syncPath), (std::map<std::string, std::string>{
                                      {"Shared with Me", "-> " + outside.path()},
                                      {"Team Folders/", ""},
                                      {"Team Folders/Linked", "-> " + (outside / "Folder")},
                                  }));
}

TEST(UnsharedFolders, NoTeamFolderNameLeavesTheSyncPathAlone) {
    // Without a name the team-folder root would be the sync path itself, where every folder
    // (My Files among them) would look unshared.
    UnsharedFixture f({{"removeunshared", "1"}, {"teamfoldername", ""}});
    f.storeFolders({"/alice"});
    f.file("My Files/mine.txt", "mine");
    // A second folder with an ordinary name, so that sparing "My Files" alone would not pass.
    f.file("Other/o.txt", "o");
    f.worker->removeUnsharedFolders(UnsharedFixture::serverList({"/alice"}));
    EXPECT_EQ(readFile(f.at("My Files/mine.txt")), "mine");
    EXPECT_EQ(readFile(f.at("Other/o.txt")), "o");
}

// The class name may stand anywhere in the text, as in the second row, but its case must match.
// Refused connections and timeouts do not count as network errors here.
TEST(UnsharedFolders, NetworkErrorsByTheirClassNames) {
    struct Case {
        const char* text;
        bool network;
    } cases[] = {
        {"Poco::Net::HostNotFoundException", true},
        {"Host not found: HostNotFoundException: example.invalid", true},
        {"Poco::Net::NoAddressFoundException", true},
        {"InterfaceNotFoundException", true},
        {"hostnotfoundexception", false},
        {"Poco::Net::ConnectionRefusedException", false},
        {"Poco::TimeoutException", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KwWorker::isNetworkError(c.text), c.network) << c.text;
}
