// The server's items left out because an item of the other kind holds their name here: which item
// holds a place, judged on generated trees against a plain walk down the path, and the entries kept
// in the sync database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/worker/KindClashes.h"
#include "support/TestSupport.h"

using namespace dunmere::test;

namespace Brisel::Sync {
namespace {

enum class Kind { folder, file, linkToFolder, danglingLink };

// What the disk holds, by relative path; what lies below anything but a folder is not there.
using Disk = std::map<std::string, Kind>;

Disk makeDisk(std::mt19937& random) {
    const std::vector<std::string> names{"a", "b", "c"};
    Disk disk;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        for (const std::string& name : names) {
            const int pick = std::uniform_int_distribution<int>(0, 9)(random);
            if (pick < 3) continue;  // nothing there
            const std::string path = folder.empty() ? name : folder + "/" + name;
            const Kind kind = pick < 6   ? Kind::folder
                              : pick < 8 ? Kind::file
                              : pick < 9 ? Kind::linkToFolder
                                         : Kind::danglingLink;
            disk[path] = kind;
            if (kind == Kind::folder && std::count(path.begin(), path.end(), '/') < 2)
                folders.push_back(path);
        }
    }
    return disk;
}

void writeDisk(const std::string& root, const Disk& disk) {
    // Parents before their items: the map's order.
    for (const auto& [path, kind] : disk) {
        const std::string full = root + "/" + path;
        switch (kind) {
            case Kind::folder:
                ASSERT_EQ(::mkdir(full.c_str(), 0755), 0) << full;
                break;
            case Kind::file:
                writeFile(full, "x");
                break;
            case Kind::linkToFolder:
                ASSERT_EQ(::symlink(root.c_str(), full.c_str()), 0) << full;
                break;
            case Kind::danglingLink:
                ASSERT_EQ(::symlink((root + "/nowhere").c_str(), full.c_str()), 0) << full;
                break;
        }
    }
}

// The plain walk: down the path, the first item that is not a folder holds the way; at the place
// itself, an item of the other kind holds it (a link is no folder).
std::string modelHolder(const Disk& disk, const std::string& path, bool serverFolder, bool& holderIsFolder) {
    holderIsFolder = false;
    for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        const auto found = disk.find(part);
        if (found == disk.end()) return "";
        const bool folder = found->second == Kind::folder;
        if (end == std::string::npos) {
            if (folder == serverFolder) return "";
            holderIsFolder = folder;
            return part;
        }
        if (!folder) return part;
    }
}

TEST(KindClashes, TheHolderOfAPlaceIsTheFirstItemOfTheOtherKindDownThePath) {
    std::mt19937 random(20261217);
    std::vector<std::string> paths;
    for (const char* a : {"a", "b", "c"}) {
        paths.push_back(a);
        for (const char* b : {"a", "b", "c"}) {
            paths.push_back(std::string(a) + "/" + b);
            for (const char* c : {"a", "c"}) paths.push_back(std::string(a) + "/" + b + "/" + c);
        }
    }
    int failures = 0;
    for (int round = 0; round < 150 && failures < 10; ++round) {
        TempDir dir;
        const std::string root = dir.path() + "/Docs";
        makeDirs(root);
        const Disk disk = makeDisk(random);
        ASSERT_NO_FATAL_FAILURE(writeDisk(root, disk));
        // Some of the folders are known as folders already (made or checked by the step): those are
        // not asked again, and the answer is the same.
        std::set<std::string> known;
        for (const auto& [path, kind] : disk)
            if (kind == Kind::folder && std::bernoulli_distribution(0.5)(random)) known.insert(path);
        for (const std::string& path : paths)
            for (bool serverFolder : {false, true}) {
                bool modelIsFolder = false, isFolder = true;
                const std::string expected = modelHolder(disk, path, serverFolder, modelIsFolder);
                const bool useKnown = std::bernoulli_distribution(0.5)(random);
                const std::string holder =
                    kindClashHolder(root + "/", path, serverFolder, isFolder,
                                    useKnown ? std::function<bool(const std::string&)>(
                                                   [&](const std::string& p) { return known.count(p) > 0; })
                                             : std::function<bool(const std::string&)>());
                if (holder == expected && isFolder == modelIsFolder) {
                    if (holder.empty()) continue;
                    // What holds the place stands until it is gone or of the other kind.
                    KindClash entry;
                    entry.holder = holder;
                    entry.holderIsFolder = isFolder;
                    EXPECT_TRUE(kindClashStands(root, entry)) << holder;
                    entry.holderIsFolder = !isFolder;
                    EXPECT_FALSE(kindClashStands(root, entry)) << holder;
                    continue;
                }
                ++failures;
                std::string shown;
                for (const auto& [p, k] : disk) shown += " " + p + ":" + std::to_string(static_cast<int>(k));
                ADD_FAILURE() << (serverFolder ? "folder " : "file ") << path << ": holder '" << holder
                              << "' (" << isFolder << "), the walk says '" << expected << "' ("
                              << modelIsFolder << ") on" << shown;
            }
    }
    KindClash gone;
    gone.holder = "nothing/here";
    for (bool isFolder : {false, true}) {
        gone.holderIsFolder = isFolder;
        EXPECT_FALSE(kindClashStands("/", gone));
    }
}

TEST(KindClashes, EntriesAreKeptByFolderAndItem) {
    TempDir dir;
    KwSyncDB db;
    ASSERT_TRUE(db.open(dir.path() + "/dunmere.db"));
    KindClash clip;
    clip.id = Poco::UUID("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    clip.serverPath = "/alice/Docs/Video.bin/clip.txt";
    clip.localPath = "Video.bin/clip.txt";
    clip.holder = "Video.bin";
    KindClash report = clip;
    report.id = Poco::UUID("2b4e28ba-2fa1-11d2-883f-0016d3cca427");
    report.serverPath = "/alice/Docs/Report";
    report.localPath = report.holder = "Report";
    report.holderIsFolder = true;
    report.askedAt = 1700000000;
    ASSERT_TRUE(keepKindClash(db, "/alice/Docs", clip));
    ASSERT_TRUE(keepKindClash(db, "/alice/Docs", report));
    ASSERT_TRUE(keepKindClash(db, "/alice/Docs2", clip));
    // Rows this version cannot read are passed over.
    db.setConfig("KINDCLASH", "/alice/Docs|not-an-id", "/alice/Docs/x\nx\nx\nfile");
    db.setConfig("KINDCLASH", "/alice/Docs|3b4e28ba-2fa1-11d2-883f-0016d3cca427",
                 "/alice/Docs/x\nx\nx\nlink");

    auto fields = [](const KindClash& e) {
        return e.id.toString() + " " + e.serverPath + " " + e.localPath + " " + e.holder + " " +
               (e.holderIsFolder ? "folder" : "file") + " " + std::to_string(e.askedAt);
    };
    auto shown = [&](const std::vector<KindClash>& entries) {
        std::vector<std::string> out;
        for (const KindClash& e : entries) out.push_back(fields(e));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(shown(kindClashes(db, "/alice/Docs")),
              (std::vector<std::string>{fields(clip), fields(report)}));
    EXPECT_EQ(shown(kindClashes(db, "/alice/Docs2")), std::vector<std::string>{fields(clip)});
    const auto byFolder = kindClashesByFolder(db);
    ASSERT_EQ(byFolder.size(), 2u);
    EXPECT_EQ(shown(byFolder.at("/alice/Docs")), shown(kindClashes(db, "/alice/Docs")));

    // Asked for: the entry says when. Forgotten: gone from its folder only.
    clip.askedAt = 1700000600;
    ASSERT_TRUE(keepKindClash(db, "/alice/Docs", clip));
    forgetKindClash(db, "/alice/Docs", report.id);
    EXPECT_EQ(shown(kindClashes(db, "/alice/Docs")), std::vector<std::string>{fields(clip)});
    EXPECT_EQ(shown(kindClashes(db, "/alice/Docs2")).size(), 1u);
}

}  // namespace
}  // namespace Brisel::Sync
