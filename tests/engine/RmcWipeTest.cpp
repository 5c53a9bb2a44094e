// The remote wipe in a temporary tree: it removes exactly the three synced folders directly
// below the sync folder and nothing else, whatever the team-folder name, links or sync path say.
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "RunnerTestSupport.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

// Every item below the folder (links as links), as relative paths.
std::set<std::string> tree(const std::string& root) {
    // Directory order is not specified, so the paths go into a set, and two trees compare equal
    // whatever order they were read in.
    std::set<std::string> out;
    namespace fs = std::filesystem;
    // The iterator does not descend into linked folders by default, so a link adds one entry, such
    // as "link ->", and its target's files are not listed a second time under it.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).string() + (it->is_symlink() ? " ->" : ""));
    return out;
}

// The path must contain a slash: what stands before the last one is created as the folder.
void put(const std::string& path, const std::string& content = "x") {
    makeDirs(path.substr(0, path.rfind('/')));
    writeFile(path, content);
}

}  // namespace

TEST(RmcWipe, RemovesExactlyTheSyncedFoldersInsideTheSyncFolder) {
    // "Team Folders" beside the sync folder is where the name "../Team Folders" would lead, and
    // "outside" is the target of the links. They are checked on their own as well, so a wrong list
    // in a row cannot excuse their loss.
    const std::set<std::string> outsideItems = {"outside", "outside/g.txt", "Team Folders",
                                                "Team Folders/h.txt"};
    struct Case {
        const char* what;
        const char* teamFolderName;  // null: no CONFIG row
        std::string syncPath;        // relative to the temporary folder; "" for none
        bool myFilesIsALink;
        // Named by their real place under "sync", also in the row that reaches them through
        // "link".
        std::set<std::string> removed;  // folders that go with all they hold
        bool complete;
    };
    // "sync/Teams" is not among them: it must survive under the default name, just as "sync/Team
    // Folders" must survive when the name is "Teams".
    const std::set<std::string> standard = {"sync/My Files", "sync/Shared with Me", "sync/Team Folders"};
    // A refused team-folder name costs only that one folder: the other two are still removed, and
    // the wipe counts as not complete.
    const Case cases[] = {
        {"the default team-folder name", nullptr, "sync", false, standard, true},
        {"an empty team-folder name is the default", "", "sync", false, standard, true},
        {"a team-folder name of the server",
         "Teams",
         "sync",
         false,
         {"sync/My Files", "sync/Shared with Me", "sync/Teams"},
         true},
        {"a team-folder name of ..", "..", "sync", false, {"sync/My Files", "sync/Shared with Me"}, false},
        {"a team-folder name leading out",
         "../Team Folders",
         "sync",
         false,
         {"sync/My Files", "sync/Shared with Me"},
         false},
        {"a team-folder name of .", ".", "sync", false, {"sync/My Files", "sync/Shared with Me"}, false},
        {"an absolute team-folder name",
         "/tmp",
         "sync",
         false,
         {"sync/My Files", "sync/Shared with Me"},
         false},
        {"a sync path through a link", nullptr, "link", false, standard, true},
        {"a sync path with a trailing separator", nullptr, "sync/", false, standard, true},
        {"My Files is a link out: the link goes, not its target", nullptr, "sync", true, standard, true},
        {"no sync path", nullptr, "", false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const std::string t = temp.path();
        put(t + "/sync/My Files/a.txt");
        put(t + "/sync/My Files/sub/b.txt");
        put(t + "/sync/Shared with Me/c.txt");
        put(t + "/sync/Team Folders/d.txt");
        put(t + "/sync/Teams/e.txt");
        put(t + "/sync/Keep/f.txt");
        put(t + "/sync/top.txt");
        put(t + "/outside/g.txt");
        put(t + "/Team Folders/h.txt");
        // This link lies inside a folder that is wiped, so the link itself has to go while
        // outside/g.txt stays.
        ASSERT_EQ(::symlink((t + "/outside").c_str(), (t + "/sync/My Files/out").c_str()), 0);
        ASSERT_EQ(::symlink((t + "/sync").c_str(), (t + "/link").c_str()), 0);
        if (c.myFilesIsALink) {
            // The folder must be gone before a link can take its name. remove_all deletes the
            // inner link without following it, so the outside folder is still whole afterwards.
            std::filesystem::remove_all(t + "/sync/My Files");
            ASSERT_EQ(::symlink((t + "/outside").c_str(), (t + "/sync/My Files").c_str()), 0);
        }
        // Taken after the link is swapped in and before the runner exists, so anything the runner
        // itself left in this tree would also show up as a difference.
        const std::set<std::string> before = tree(t);

        RunnerFolders folders;
        // An empty path is passed on as empty; joined like the others it would name the temporary
        // folder itself.
        auto runner = folders.makeRunner("trace", true, c.syncPath.empty() ? "" : t + "/" + c.syncPath);
        if (c.teamFolderName) runner->getSyncDB()->setConfig("config", "teamfoldername", c.teamFolderName);
        GuiEvents events;
        LogCapture log;
        runner->remoteWipe();

        // What is left: everything before, less the removed folders and all they held.
        std::set<std::string> expected;
        // An item is gone if it is a removed folder, that folder as a link, or lies below it. The
        // slash in the prefix matters: "sync/My Files/out ->" matches "sync/My Files/", while a
        // sibling that merely starts with the same letters would not.
        for (const auto& item : before) {
            bool gone = false;
            for (const auto& folder : c.removed)
                if (item == folder || item == folder + " ->" || item.rfind(folder + "/", 0) == 0) gone = true;
            if (!gone) expected.insert(item);
        }
        EXPECT_EQ(tree(t), expected);
        for (const auto& item : outsideItems) EXPECT_TRUE(tree(t).count(item)) << item;
        // This case comes first because its row is marked not complete too, yet it must log
        // another message: without a sync folder, no folder name is ever judged.
        if (c.syncPath.empty()) {
            EXPECT_TRUE(
                log.contains(Poco::Message::PRIO_ERROR, "remoteWipe : skipped, no sync folder is set"));
            EXPECT_EQ(events.count(GUI_NOTIFY), 1);
        } else if (!c.complete) {
            EXPECT_TRUE(
                log.contains(Poco::Message::PRIO_ERROR, "the folder name is not a single folder name"));
        }
        EXPECT_TRUE(log.contains(Poco::Message::PRIO_DEBUG,
                                 "############# Begin Remote Wipe Operation Requested by Remote Admin"));
        runner->shutdown(true);
    }
}

// The temporary folder is never given to the runner, which has no sync path, so the wipe has
// nothing to work on and the file must still be there at the end.
TEST(RmcWipe, WipeAndBlockReportAWipeThatWasNotCompleted) {
    TempDir temp;
    put(temp / "My Files/a.txt");
    RunnerFolders folders;
    auto runner = folders.makeRunner("trace", true, "");
    GuiEvents events;
    std::string reason;
    Nimbrel::SAXRecordList wipe = {Nimbrel::makeSAXRecord({{"rid", "1"}, {"remote_command_id", "10001"}})};
    EXPECT_FALSE(runner->processRmcCommands(wipe, reason));
    std::vector<std::string> notices;
    // Other kinds of event are passed over, but the notices keep their order, which the comparison
    // below depends on.
    for (const auto& e : events.events())
        if (e.first == GUI_NOTIFY) notices.push_back(e.second);
    // The particular reason comes first, then the general failure, then the block: login is
    // refused even though nothing was wiped.
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "Remote wipe skipped: no sync folder is set on this client",
                           "The remote wipe of this client's sync folders was not completed",
                           "Admin has blocked and issued remote wipe of this client. Login disallowed"}));
    EXPECT_TRUE(fileExists(temp / "My Files/a.txt"));
    runner->shutdown(true);
}
