// Disks that ignore letter case: which of the server's items are left out because another item
// holds their name here, what a sync folder's disks are asked and how they fold names (a real
// exFAT disk through FUSE as root, skipped where mounting is not permitted), and that asking
// leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "dunmere/engine/localfs/CaseBlindness.h"
#include "dunmere/engine/worker/CaseClashes.h"
#include "support/MountSupport.h"
#include "support/TestSupport.h"
#include "synccore/Unicode.h"

using namespace dunmere::test;
using Brisel::Sync::CaseBatch;
using Brisel::Sync::CaseLeftOut;
using Brisel::Sync::CaseRule;
using Brisel::Sync::NameFolding;

namespace {

// Ids by a short name, so that a case can say which item is which.
Poco::UUID caseItemId(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return Poco::UUID(text);
}

struct CaseClashCase {
    const char* name;
    CaseRule rule;
    std::vector<std::pair<int, std::string>> stored;
    std::vector<std::pair<int, std::string>> delta;
    std::map<int, CaseLeftOut> leftOut;  // id -> the path that keeps the name, and whose it is
    std::set<int> sent = {};             // sent from here
    std::set<int> gone = {};             // stored items the batch deletes
    std::set<int> staying = {};          // of those, the ones whose file stays here
    std::vector<std::pair<int, std::string>> waiting = {};
    std::map<std::string, std::string> spelledHere = {};  // path -> as the disk spells it
};

CaseLeftOut heldBy(const std::string& holder) { return {holder}; }
CaseLeftOut heldHereBy(const std::string& holder, bool itsName) { return {holder, true, itsName}; }

TEST(CaseClashes, OneItemKeepsANameTheDiskTakesForOneAndTheOthersAreLeftOut) {
    const CaseRule blind(NameFolding::Letters, {});
    const CaseRule caseFolded(NameFolding::Full, {});
    const CaseRule sensitive;
    const CaseRule stickInside(NameFolding::None, {{"stick", NameFolding::Letters}});
    const std::string kelvinSign = "\xE2\x84\xAA", street = std::string("Stra\xC3\x9F") + "e.txt";
    const std::vector<CaseClashCase> cases{
        {"letter case counts: nothing is left out", sensitive, {{1, "Notes.txt"}}, {{2, "NOTES.txt"}}, {}},
        {"a new name of a stored one",
         blind,
         {{1, "Notes.txt"}},
         {{2, "NOTES.txt"}},
         {{2, heldBy("Notes.txt")}}},
        {"two new ones: the first in path order keeps it",
         blind,
         {{1, "dir"}},
         {{3, "dir/photo.jpg"}, {2, "dir/Photo.jpg"}},
         {{3, heldBy("dir/Photo.jpg")}}},
        {"a rename in letter case only is no clash",
         blind,
         {{1, "report.txt"}, {2, "docs"}},
         {{1, "Report.txt"}, {2, "DOCS"}},
         {}},
        {"a new item below a folder spelt otherwise",
         blind,
         {{1, "Docs"}},
         {{2, "DOCS/x.txt"}},
         {{2, heldBy("Docs")}}},
        {"a folder spelt otherwise and what it holds",
         blind,
         {{1, "Docs"}, {4, "Docs/a.txt"}},
         {{2, "DOCS"}, {3, "DOCS/b.txt"}},
         {{2, heldBy("Docs")}, {3, heldBy("Docs")}}},
        {"the stored one moved away frees the name",
         blind,
         {{1, "Notes.txt"}},
         {{1, "old/Notes.txt"}, {2, "NOTES.txt"}},
         {}},
        {"a stored item renamed keeps the name before a new one",
         blind,
         {{1, "Notes.txt"}},
         {{2, "NOTES.txt"}, {1, "notes.txt"}},
         {{2, heldBy("notes.txt")}}},
        {"the same path under another id replaces, no clash", blind, {{1, "a.txt"}}, {{2, "a.txt"}}, {}},
        {"accents fold as letters do",
         blind,
         {{1, "\xC3\x89t\xC3\xA9.txt"}},
         {{2, "\xC3\xA9t\xC3\xA9.txt"}},
         {{2, heldBy("\xC3\x89t\xC3\xA9.txt")}}},
        {"beside a disk that ignores case, case counts", stickInside, {{1, "A.txt"}}, {{2, "a.txt"}}, {}},
        {"on the disk inside, it does not",
         stickInside,
         {{1, "stick/A.txt"}},
         {{2, "stick/a.txt"}},
         {{2, heldBy("stick/A.txt")}}},
        {"the mount point's own name lies beside it", stickInside, {{1, "stick"}}, {{2, "STICK"}}, {}},
        {"what was sent from here is here by its name", blind, {{1, "plan.txt"}}, {{2, "Plan.txt"}}, {}, {2}},
        {"and holds it before what the server brings",
         blind,
         {},
         {{3, "notes.txt"}, {2, "NOTES.txt"}},
         {{3, heldBy("NOTES.txt")}},
         {2}},
        // The disk folds as it does.
        {"a stick keeps \xC3\x9F and ss apart",
         blind,
         {{1, street}},
         {{2, "Strasse.txt"}, {3, "STRASSE.txt"}},
         {{2, heldBy("STRASSE.txt")}}},
        {"a case-folded folder does not",
         caseFolded,
         {{1, street}},
         {{2, "Strasse.txt"}},
         {{2, heldBy(street)}}},
        {"the Kelvin sign is K in the NFC form names are known by",
         blind,
         {{1, "Kelvin.txt"}},
         {{2, kelvinSign + "elvin.txt"}},
         {{2, heldBy("Kelvin.txt")}}},
        // The batch as a whole.
        {"a deletion in the batch frees its name",
         blind,
         {{1, "report.txt"}},
         {{2, "Report.txt"}},
         {},
         {},
         {1}},
        {"a deleted file changed here keeps its name: the new one meets it",
         blind,
         {{1, "report.txt"}},
         {{2, "Report.txt"}},
         {{2, heldHereBy("report.txt", true)}},
         {},
         {1},
         {1}},
        {"an edit keeps its name before another item's rename onto it",
         blind,
         {{1, "Notes.txt"}, {2, "K"}},
         {{2, "NOTES.txt"}, {1, "Notes.txt"}},
         {{2, heldBy("Notes.txt")}}},
        {"a rename left out holds the name it has here",
         blind,
         {{1, "Notes.txt"}, {2, "k.txt"}},
         {{2, "NOTES.txt"}, {3, "K.txt"}},
         {{2, heldBy("Notes.txt")}, {3, heldBy("k.txt")}}},
        {"a rename placed frees its old name",
         blind,
         {{2, "k.txt"}},
         {{2, "new.txt"}, {3, "K.txt"}},
         {},
         {},
         {},
         {},
         {},
         {{"K.txt", "k.txt"}}},
        {"a name only this disk has holds it: the new one meets it",
         blind,
         {},
         {{2, "notes.txt"}},
         {{2, heldHereBy("Notes.txt", true)}},
         {},
         {},
         {},
         {},
         {{"notes.txt", "Notes.txt"}}},
        {"and so does a folder, for what is below it",
         blind,
         {},
         {{2, "docs"}, {3, "docs/x.txt"}},
         {{2, heldHereBy("Docs", true)}, {3, heldHereBy("Docs", false)}},
         {},
         {},
         {},
         {},
         {{"docs", "Docs"}}},
        {"a name here that the batch deletes holds nothing",
         blind,
         {{1, "report.txt"}},
         {{2, "Report.txt"}},
         {},
         {},
         {1},
         {},
         {},
         {{"Report.txt", "report.txt"}}},
        // Names the batch frees, and names still held here, whichever comes first in it.
        {"a name freed by another move in the batch is free",
         blind,
         {{1, "a"}, {2, "b"}},
         {{1, "B"}, {2, "c"}},
         {},
         {},
         {},
         {},
         {},
         {{"B", "b"}}},
        {"and held where that move is left out",
         blind,
         {{1, "a"}, {2, "b"}, {3, "C"}},
         {{1, "B"}, {2, "c"}},
         {{1, heldBy("b")}, {2, heldBy("C")}},
         {},
         {},
         {},
         {},
         {{"B", "b"}, {"c", "C"}}},
        {"or where the moved file was changed here: the name meets it",
         blind,
         {{1, "a"}, {2, "b"}},
         {{1, "B"}, {2, "c"}},
         {{1, heldHereBy("b", true)}},
         {},
         {},
         {2},
         {},
         {{"B", "b"}}},
        {"a folder moved away that holds what was made here keeps its name",
         blind,
         {{1, "docs"}},
         {{1, "b"}, {2, "DOCS"}, {3, "DOCS/y"}},
         {{2, heldHereBy("docs", true)}, {3, heldHereBy("docs", false)}},
         {},
         {},
         {1},
         {},
         {{"DOCS", "docs"}, {"DOCS/y", "docs"}}},
        {"and frees it once it holds nothing",
         blind,
         {{1, "docs"}},
         {{1, "b"}, {2, "DOCS"}},
         {},
         {},
         {},
         {},
         {},
         {{"DOCS", "docs"}}},
        {"a folder respelt in the batch is the folder on the way: what is below it meets the name made here",
         blind,
         {{1, "D"}},
         {{1, "d"}, {2, "d/X"}},
         {{2, heldHereBy("d/x", true)}},
         {},
         {},
         {},
         {},
         {{"d/X", "D/x"}}},
        // Letters as a stick raises them.
        {"a letter spelt decomposed is one with its upper case",
         blind,
         {{1, "\xC7\xB0.txt"}},
         {{2, "J\xCC\x8C.txt"}},
         {{2, heldBy("\xC7\xB0.txt")}}},
        {"a title-case letter the stick's table leaves is two",
         blind,
         {{1, "\xC7\x85"}},
         {{2, "\xC7\x84"}},
         {}},
        // Items left out before.
        {"a waiting item can come once its name is free",
         blind,
         {{1, "Notes.txt"}},
         {},
         {},
         {},
         {1},
         {},
         {{2, "NOTES.txt"}}},
        {"or once what held it is renamed",
         blind,
         {{1, "Notes.txt"}},
         {{1, "old.txt"}},
         {},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
        {"while it is held, it waits",
         blind,
         {{1, "Notes.txt"}},
         {},
         {{2, heldBy("Notes.txt")}},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
        {"and it waits behind the batch's own items",
         blind,
         {},
         {{3, "notes.txt"}},
         {{2, heldBy("notes.txt")}},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
        // Two spellings of one name in Unicode ("\xC3\xA9" composed, and "e" with a combining
        // accent) are one name here on every disk.
        {"a decomposed spelling of a stored name, where case counts",
         sensitive,
         {{1, "caf\xC3\xA9.txt"}},
         {{2, "cafe\xCC\x81.txt"}},
         {{2, heldBy("caf\xC3\xA9.txt")}}},
        {"and the composed one beside a stored decomposed one",
         sensitive,
         {{1, "cafe\xCC\x81.txt"}},
         {{2, "caf\xC3\xA9.txt"}},
         {{2, heldBy("cafe\xCC\x81.txt")}}},
        {"two new spellings: the composed one keeps the name",
         sensitive,
         {},
         {{3, "cafe\xCC\x81.txt"}, {2, "caf\xC3\xA9.txt"}},
         {{3, heldBy("caf\xC3\xA9.txt")}}},
        {"below a folder spelt otherwise",
         sensitive,
         {{1, "r\xC3\xA9sum\xC3\xA9"}},
         {{2, "re\xCC\x81sume\xCC\x81/x.txt"}},
         {{2, heldBy("r\xC3\xA9sum\xC3\xA9")}}},
        {"the composed one deleted frees the name",
         sensitive,
         {{1, "caf\xC3\xA9.txt"}},
         {{2, "cafe\xCC\x81.txt"}},
         {},
         {},
         {1}},
        {"a spelling left out comes once the other is gone",
         sensitive,
         {{1, "caf\xC3\xA9.txt"}},
         {},
         {},
         {},
         {1},
         {},
         {{2, "cafe\xCC\x81.txt"}}},
        {"and waits while it stays",
         sensitive,
         {{1, "caf\xC3\xA9.txt"}},
         {},
         {{2, heldBy("caf\xC3\xA9.txt")}},
         {},
         {},
         {},
         {{2, "cafe\xCC\x81.txt"}}},
        {"on a disk where case counts, nothing waits",
         sensitive,
         {{1, "Notes.txt"}},
         {},
         {},
         {},
         {},
         {},
         {{2, "NOTES.txt"}}},
    };
    for (const CaseClashCase& c : cases) {
        CaseBatch batch;
        for (const auto& [id, path] : c.stored) batch.stored.push_back({caseItemId(id), path});
        for (const auto& [id, path] : c.delta) batch.delta.push_back({caseItemId(id), path});
        for (const auto& [id, path] : c.waiting) batch.waiting.push_back({caseItemId(id), path});
        for (int id : c.sent) batch.sentFromHere.insert(caseItemId(id));
        for (int id : c.gone) batch.gone.insert(caseItemId(id));
        batch.staysHere = [&](const Poco::UUID& id) {
            return std::any_of(c.staying.begin(), c.staying.end(),
                               [&](int n) { return caseItemId(n) == id; });
        };
        batch.spelledHere = [&](const std::string& path) {
            const auto spelled = c.spelledHere.find(path);
            return spelled == c.spelledHere.end() ? std::string() : spelled->second;
        };
        std::map<Poco::UUID, CaseLeftOut> expected;
        for (const auto& [id, why] : c.leftOut) expected[caseItemId(id)] = why;
        const std::map<Poco::UUID, CaseLeftOut> found = Brisel::Sync::caseClashesLeftOut(c.rule, batch);
        EXPECT_EQ(found.size(), expected.size()) << c.name;
        for (const auto& [id, why] : expected) {
            const auto got = found.find(id);
            if (got == found.end()) {
                ADD_FAILURE() << c.name << ": " << id.toString() << " placed";
                continue;
            }
            EXPECT_EQ(got->second.holder, why.holder) << c.name;
            EXPECT_EQ(got->second.heldHere, why.heldHere) << c.name;
            EXPECT_EQ(got->second.meetsNameHere, why.meetsNameHere) << c.name;
        }
    }
}

// A small batch on a stick, made at random: a stored tree, files made here and not sent, stored
// files changed here, and the server's edits, respellings, renames, deletions and new items.
struct ModelBatch {
    struct Item {
        int id;
        std::string path;
        bool folder;
        int parent;  // 0: the sync folder
    };
    std::vector<Item> stored;
    std::vector<Item> added;       // made here, not sent: negative ids
    std::set<int> changedHere;     // stored files
    std::map<int, Item> onServer;  // after the batch, by id: stored ones and new ones
    std::set<int> edited;          // stored files the batch changes in place

    static std::string upper(std::string path) {
        for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return path;
    }
    static std::string join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }
    static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    const Item* storedItem(int id) const {
        for (const Item& item : stored)
            if (item.id == id) return &item;
        return nullptr;
    }
    // Whether a stored item's file stays at its stored place when the batch deletes or moves it.
    bool staysHere(int id) const {
        const Item* item = storedItem(id);
        if (!item->folder) return changedHere.count(id) > 0;
        for (const Item& a : added)
            if (a.parent == id) return true;
        for (const Item& child : stored)
            if (child.parent == id && changedHere.count(child.id)) return true;
        return false;
    }

    static ModelBatch make(std::mt19937& random) {
        auto pick = [&](const std::vector<std::string>& from) {
            return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        };
        auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
        const std::vector<std::string> tops{"a", "A", "b", "B", "c", "C"}, inner{"x", "X", "y", "Y"};
        ModelBatch m;
        int next = 1;
        // What the disk holds in each folder, by key.
        std::map<int, std::set<std::string>> keysIn;
        for (int i = 0, n = std::uniform_int_distribution<int>(0, 3)(random); i < n; ++i) {
            const std::string name = pick(tops);
            if (!keysIn[0].insert(upper(name)).second) continue;
            const bool folder = chance(0.5);
            const int id = next++;
            m.stored.push_back({id, name, folder, 0});
            if (!folder) continue;
            for (int j = 0, k = std::uniform_int_distribution<int>(0, 2)(random); j < k; ++j) {
                const std::string child = pick(inner);
                if (keysIn[id].insert(upper(child)).second)
                    m.stored.push_back({next++, name + "/" + child, false, id});
            }
        }
        for (const Item& item : m.stored)
            if (!item.folder && chance(0.25)) m.changedHere.insert(item.id);
        int local = -1;
        for (int i = 0, n = std::uniform_int_distribution<int>(0, 2)(random); i < n; ++i) {
            std::vector<const Item*> folders;
            for (const Item& item : m.stored)
                if (item.folder) folders.push_back(&item);
            const bool inside = !folders.empty() && chance(0.6);
            const Item* parent =
                inside ? folders[std::uniform_int_distribution<std::size_t>(0, folders.size() - 1)(random)]
                       : nullptr;
            const std::string name = pick(inside ? inner : tops);
            if (!keysIn[parent ? parent->id : 0].insert(upper(name)).second) continue;
            m.added.push_back(
                {local--, join(parent ? parent->path : "", name), false, parent ? parent->id : 0});
        }
        // The server's changes to the stored items, the folders' first.
        std::map<int, std::string> newName;  // stored id -> its name after the batch; absent: deleted
        for (const Item& item : m.stored) {
            if (item.parent != 0 && !newName.count(item.parent)) continue;  // its folder is deleted
            const std::string name = nameOf(item.path);
            const int op = std::uniform_int_distribution<int>(0, 4)(random);
            if (op == 4) continue;  // deleted
            std::string renamed = name;
            if (op == 1) {
                renamed = std::islower(static_cast<unsigned char>(name[0]))
                              ? upper(name)
                              : std::string(1, std::tolower(name[0]));
            } else if (op == 2) {
                renamed = pick(item.parent ? inner : tops);
            } else if (op == 3 && !item.folder) {
                m.edited.insert(item.id);
            }
            newName[item.id] = renamed;
        }
        for (const Item& item : m.stored) {
            if (!newName.count(item.id)) continue;
            const std::string folder = item.parent ? m.onServer[item.parent].path : "";
            m.onServer[item.id] = {item.id, join(folder, newName[item.id]), item.folder, item.parent};
        }
        for (int i = 0, n = std::uniform_int_distribution<int>(0, 2)(random); i < n; ++i) {
            std::vector<int> folders;
            for (const auto& [id, item] : m.onServer)
                if (item.folder) folders.push_back(id);
            const bool inside = !folders.empty() && chance(0.5);
            const int parent =
                inside ? folders[std::uniform_int_distribution<std::size_t>(0, folders.size() - 1)(random)]
                       : 0;
            const int id = next++;
            m.onServer[id] = {id, join(parent ? m.onServer[parent].path : "", pick(inside ? inner : tops)),
                              !inside && chance(0.5), parent};
        }
        return m;
    }

    // The server holds each path once (letter case counts there). A new path that is exactly the
    // path of something on the disk already is no matter of letter case: such batches are left to
    // the table above.
    bool possible() const {
        std::set<std::string> paths;
        for (const auto& [id, item] : onServer)
            if (!paths.insert(item.path).second) return false;
        for (const auto& [id, item] : onServer) {
            const Item* was = storedItem(id);
            if (was && was->path == item.path) continue;
            for (const Item& other : stored)
                if (other.path == item.path) return false;
            for (const Item& other : added)
                if (other.path == item.path) return false;
        }
        return true;
    }

    std::string shown() const {
        std::string text = "stored:";
        for (const Item& item : stored)
            text += " " + std::to_string(item.id) + "=" + item.path + (item.folder ? "/" : "") +
                    (changedHere.count(item.id) ? "(changed here)" : "");
        text += "; made here:";
        for (const Item& item : added) text += " " + item.path;
        text += "; on the server after the batch:";
        for (const auto& [id, item] : onServer)
            text += " " + std::to_string(id) + "=" + item.path + (item.folder ? "/" : "") +
                    (edited.count(id) ? "(edited)" : "");
        return text;
    }
};

// Generated batches judged whole, against a model of what the stick holds once the batch is done:
// what is left out stays as stored, or is never placed; the old place of a deleted or moved item
// goes unless its file stays (changed here, or a folder holding what was made here); what was made
// here stays where it is, in its folder as the batch respells it. Then no two items are on one name,
// each item is in its own folder (never a file made here in another device's new folder), an item
// is left out only where placing it would meet another's name spelt otherwise, and it meets a name
// made here as a conflict exactly where that name is its own.
TEST(CaseClashes, GeneratedBatchesLeaveNoTwoItemsOnOneNameAndNoneOutForNothing) {
    const CaseRule blind(NameFolding::Letters, {});
    std::mt19937 random(20261216);
    int judged = 0, failures = 0;
    for (int round = 0; round < 30000 && failures < 10; ++round) {
        const ModelBatch m = ModelBatch::make(random);
        if (!m.possible()) continue;
        ++judged;
        CaseBatch batch;
        std::set<int> ids;
        for (const auto& item : m.stored) {
            batch.stored.push_back({caseItemId(item.id), item.path});
            const auto after = m.onServer.find(item.id);
            if (after == m.onServer.end())
                batch.gone.insert(caseItemId(item.id));
            else if (after->second.path != item.path || m.edited.count(item.id))
                batch.delta.push_back({caseItemId(item.id), after->second.path});
        }
        for (const auto& [id, item] : m.onServer)
            if (!m.storedItem(id)) batch.delta.push_back({caseItemId(id), item.path});
        std::map<Poco::UUID, int> idOf;
        for (const auto& [id, item] : m.onServer) idOf[caseItemId(id)] = id;
        for (const auto& item : m.stored) idOf[caseItemId(item.id)] = item.id;
        batch.staysHere = [&](const Poco::UUID& id) { return m.staysHere(idOf.at(id)); };
        // The disk before the batch: stored items as stored, and what was made here.
        std::vector<ModelBatch::Item> disk = m.stored;
        disk.insert(disk.end(), m.added.begin(), m.added.end());
        batch.spelledHere = [&](const std::string& path) {
            std::string spelled, key;
            for (std::size_t begin = 0;;) {
                const std::size_t end = path.find('/', begin);
                key += (begin ? "/" : "") + ModelBatch::upper(path.substr(begin, end - begin));
                const auto found = std::find_if(disk.begin(), disk.end(), [&](const ModelBatch::Item& item) {
                    return ModelBatch::upper(item.path) == key;
                });
                if (found == disk.end()) return std::string();
                spelled = found->path;
                if (end == std::string::npos) break;
                begin = end + 1;
            }
            return spelled == path ? std::string() : spelled;
        };
        const std::map<Poco::UUID, CaseLeftOut> leftOut = Brisel::Sync::caseClashesLeftOut(blind, batch);
        std::map<int, CaseLeftOut> out;
        for (const auto& [uuid, why] : leftOut) out[idOf.at(uuid)] = why;

        // The stick once the batch is done: what holds each name, by key.
        struct Thing {
            int owner;
            std::string path;
            bool hereOnly;
        };
        std::vector<Thing> after;
        auto storedUnder = [&](int folder) {
            return std::any_of(m.stored.begin(), m.stored.end(), [&](const ModelBatch::Item& item) {
                return item.parent == folder && out.count(item.id) && m.onServer.count(item.id);
            });
        };
        // A stored item's old place that the batch empties.
        auto oldPlaceStays = [&](int id) { return m.staysHere(id) || storedUnder(id); };
        std::map<int, std::string> folderNow;  // stored folders: where their disk folder is now
        for (const auto& item : m.stored) {
            const auto server = m.onServer.find(item.id);
            if (server == m.onServer.end()) {
                if (oldPlaceStays(item.id)) after.push_back({item.id, item.path, true});
                folderNow[item.id] = item.path;
            } else if (out.count(item.id)) {
                after.push_back({item.id, item.path, false});
                folderNow[item.id] = item.path;
            } else if (ModelBatch::upper(server->second.path) == ModelBatch::upper(item.path)) {
                after.push_back({item.id, server->second.path, false});
                folderNow[item.id] = server->second.path;
            } else {
                after.push_back({item.id, server->second.path, false});
                if (oldPlaceStays(item.id)) after.push_back({item.id, item.path, true});
                folderNow[item.id] = item.path;
            }
        }
        for (const auto& item : m.added)
            after.push_back(
                {item.id,
                 ModelBatch::join(item.parent ? folderNow[item.parent] : "", ModelBatch::nameOf(item.path)),
                 true});
        for (const auto& [id, item] : m.onServer)
            if (!m.storedItem(id) && !out.count(id)) after.push_back({id, item.path, false});

        auto fail = [&](const std::string& what) {
            ++failures;
            std::string judgedAs;
            for (const auto& [id, why] : out)
                judgedAs += " " + std::to_string(id) + " out (held by " + why.holder +
                            (why.heldHere ? ", here" : "") + (why.meetsNameHere ? ", meets it" : "") + ")";
            ADD_FAILURE() << what << "\n" << m.shown() << "\nleft out:" << judgedAs;
        };
        // Two items on one path exactly are no matter of letter case: they meet as on any disk.
        std::map<std::string, std::vector<const Thing*>> byKey;
        for (const Thing& thing : after) {
            std::vector<const Thing*>& there = byKey[ModelBatch::upper(thing.path)];
            for (const Thing* other : there)
                if (other->path != thing.path)
                    fail("two items on one name: " + thing.path + " and " + other->path);
            there.push_back(&thing);
        }
        // Each item in its own folder: the one it was in, or the one the server puts it in.
        for (const Thing& thing : after) {
            const auto slash = thing.path.rfind('/');
            if (slash == std::string::npos) continue;
            int parent = 0;
            if (thing.owner < 0) {
                for (const auto& item : m.added)
                    if (item.id == thing.owner) parent = item.parent;
            } else if (const ModelBatch::Item* item = m.storedItem(thing.owner);
                       item && (thing.hereOnly || thing.path == item->path)) {
                parent = item->parent;
            } else {
                parent = m.onServer.at(thing.owner).parent;
            }
            const auto holders = byKey.find(ModelBatch::upper(thing.path.substr(0, slash)));
            if (holders == byKey.end() ||
                std::none_of(holders->second.begin(), holders->second.end(),
                             [&](const Thing* holder) { return holder->owner == parent; }))
                fail(thing.path + " is not in the folder it belongs in");
        }
        // Left out only where placing it would meet another's name spelt otherwise.
        for (const auto& [id, why] : out) {
            const std::string& path = m.onServer.at(id).path;
            // Its own name: held by names made here only, or by another item of the server.
            bool meetsOnTheWay = false, meetsItsName = false, meetsHere = false, meetsTheServers = false;
            for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
                const std::string prefix = path.substr(0, end);
                const auto there = byKey.find(ModelBatch::upper(prefix));
                for (const Thing* other :
                     there == byKey.end() ? std::vector<const Thing*>() : there->second) {
                    if (other->owner == id || other->path == prefix) continue;
                    if (end == std::string::npos) {
                        meetsItsName = true;
                        (other->hereOnly ? meetsHere : meetsTheServers) = true;
                    } else {
                        meetsOnTheWay = true;
                    }
                }
                if (end == std::string::npos) break;
            }
            if (!meetsOnTheWay && !meetsItsName) fail(std::to_string(id) + " is left out for nothing");
            // Where an item of the server and a name made here are on one path exactly, they meet as
            // on any disk, and either holds the name.
            if (!meetsOnTheWay && meetsHere && meetsTheServers) continue;
            if (why.meetsNameHere != (!meetsOnTheWay && meetsHere))
                fail(std::to_string(id) + (why.meetsNameHere
                                               ? " meets a name here as a conflict, wrongly"
                                               : " should meet the name made here as a conflict"));
        }
    }
    EXPECT_GT(judged, 10000);
}

TEST(CaseClashes, ACaseOnlyRenameIsOneItemOnlyWhereTheDiskIgnoresCase) {
    const CaseRule stickInside(NameFolding::None,
                               {{"stick", NameFolding::Letters}, {"stick/deeper", NameFolding::None}});
    EXPECT_TRUE(stickInside.sameItemHere("stick/Report.txt", "stick/report.txt"));
    EXPECT_TRUE(stickInside.sameItemHere("stick/docs/a", "stick/DOCS/A"));
    EXPECT_FALSE(stickInside.sameItemHere("Report.txt", "report.txt"));
    EXPECT_FALSE(stickInside.sameItemHere("stick/deeper/A", "stick/deeper/a"));
    EXPECT_TRUE(stickInside.sameItemHere("stick/Deeper/A", "stick/deeper/A"));
    EXPECT_FALSE(stickInside.sameItemHere("stick/a", "stick/a"));
    EXPECT_FALSE(stickInside.sameItemHere("stick/a", "stick/b"));
    // Spellings of one name in Unicode are one item on any disk; letter case still counts beside it.
    EXPECT_TRUE(stickInside.sameItemHere("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_TRUE(CaseRule().sameItemHere("r\xC3\xA9sum\xC3\xA9/a", "re\xCC\x81sume\xCC\x81/a"));
    EXPECT_FALSE(CaseRule().sameItemHere("caf\xC3\xA9", "CAF\xC3\x89"));
    EXPECT_FALSE(CaseRule().anywhere());
    EXPECT_TRUE(stickInside.anywhere());
}

// The names below `root`, sorted.
std::vector<std::string> caseProbeListing(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
}

// An exFAT stick ignores case, empty or not, and so does a folder inside a sync folder that it is
// mounted on; the folder beside it does not. Asking writes nothing, on the stick or beside it.
TEST(CaseClashes, AnExfatDiskIsAskedAndAskingLeavesNothingBehind) {
    TempDir dir;
    const std::string root = dir.path() + "/Docs";
    makeDirs(root + "/Beside");
    writeFile(root + "/Beside/File.txt", "x");
    EXPECT_FALSE(Brisel::Sync::folderIgnoresCase(root)) << "this test's own folder ignores case";
    Mounts mounts;
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(dir.path() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, root + "/stick"));
    EXPECT_TRUE(Brisel::Sync::folderIgnoresCase(root + "/stick")) << "an empty stick";
    writeFile(root + "/stick/Held.txt", "y");
    makeDirs(root + "/stick/Sub");
    const std::vector<std::string> before = caseProbeListing(root);
    EXPECT_TRUE(Brisel::Sync::folderIgnoresCase(root + "/stick"));
    EXPECT_TRUE(Brisel::Sync::folderIgnoresCase(root + "/stick/Sub"));
    EXPECT_EQ(Brisel::Sync::folderNameFolding(root + "/stick"), NameFolding::Letters);
    const CaseRule rule = CaseRule::of(root);
    EXPECT_TRUE(rule.sameItemHere("stick/Held.txt", "stick/HELD.TXT"));
    EXPECT_FALSE(rule.sameItemHere("Beside/File.txt", "Beside/file.txt"));
    EXPECT_EQ(caseProbeListing(root), before);
}

// UTF-8 of the code points.
std::string utf8Of(std::initializer_list<std::int32_t> codes) {
    std::string out;
    for (std::int32_t code : codes) {
        utf8proc_uint8_t encoded[4];
        out.append(reinterpret_cast<const char*>(encoded),
                   static_cast<std::size_t>(::utf8proc_encode_char(code, encoded)));
    }
    return out;
}

std::string nfdOf(const std::string& name) {
    utf8proc_uint8_t* nfd = ::utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
    std::string out(reinterpret_cast<char*>(nfd));
    std::free(nfd);
    return out;
}

std::string hexOf(const std::string& name) {
    std::string out;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    for (std::size_t at = 0; at < name.size();) {
        utf8proc_int32_t code = 0;
        at += static_cast<std::size_t>(
            ::utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size() - at), &code));
        char text[16];
        std::snprintf(text, sizeof text, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(code));
        out += text;
    }
    return out;
}

// Whether the stick takes two names for one, when each is created as written: names that the
// test could create on it beside each other are two.
bool oneOnTheStick(const std::string& stick, const std::string& a, const std::string& b) {
    std::filesystem::remove_all(stick + "/pair");
    makeDirs(stick + "/pair");
    writeFile(stick + "/pair/" + a, "a");
    const int fd = ::open((stick + "/pair/" + b).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool one = fd < 0 && errno == EEXIST;
    EXPECT_TRUE(fd >= 0 || one) << hexOf(b) << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return one;
}

// Whether two names are one on a real exFAT stick, as made by mkfs.exfat and written byte for byte,
// and whether the stick's rule says so. The rule takes them for one where the stick does, and
// besides where a spelling the client knows as the same name would be one there: "ǰ" made here
// decomposed is "j" and a caron, one with "J" and a caron on the stick.
TEST(CaseClashes, AStickTakesNamesForOneAsItsRuleSays) {
    TempDir dir;
    Mounts mounts;
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(dir.path() + "/stick.img", 16, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, dir.path() + "/stick"));
    const std::string stick = dir.path() + "/stick";
    const NameFolding folding = Brisel::Sync::folderNameFolding(stick);
    ASSERT_EQ(folding, NameFolding::Letters);
    const std::string street = std::string("Stra\xC3\x9F") + "e.txt";
    const std::string caron = utf8Of({0x030C}), ring = utf8Of({0x030A}), diaeresis = utf8Of({0x0308}),
                      acute = utf8Of({0x0301}), macronBelow = utf8Of({0x0331});
    struct Pair {
        std::string a, b;
        bool stickSaysOne, ruleSaysOne;
    };
    const std::vector<Pair> pairs{
        {"Report.txt", "report.txt", true, true},
        {street, "Strasse.txt", false, false},                           // sharp s
        {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", true, true},  // E acute
        {"\xCF\x83.txt", "\xCF\x82.txt", true, true},                    // sigma, final sigma
        {"\xC3\xBF.txt", "\xC5\xB8.txt", true, true},                    // y diaeresis
        {"\xC7\x84.txt", "\xC7\x86.txt", true, true},                    // DZ caron
        {"\xE2\x93\x90.txt", "\xE2\x92\xB6.txt", true, true},            // circled a
        {utf8Of({0x2C65}), utf8Of({0x023A}), true, true},                // a stroke, in the table
        // Letters the stick's table leaves as they are.
        {utf8Of({0x01C5}), utf8Of({0x01C4}), false, false},                // Dz caron, a title case
        {utf8Of({0x0131}), "I", false, false},                             // dotless i
        {utf8Of({0xA7C1}), utf8Of({0xA7C0}), false, false},                // a letter newer than the table
        {"a\xF0\x90\x90\xA8.txt", "a\xF0\x90\x90\x80.txt", false, false},  // Deseret, beyond 16 bits
        {"x\xF0\x90\x90\xA8.txt", "X\xF0\x90\x90\xA8.txt", true, true},    // and the letter before it
        // Composed and decomposed spellings: two names to the stick, one to this client.
        {"\xC3\xA9.txt", "e" + acute + ".txt", false, true},
        {"e" + acute + ".txt", "E" + acute + ".txt", true, true},
        {utf8Of({0x01F0}), "j" + caron, false, true},
        {"j" + caron, "J" + caron, true, true},
        // Letters with no upper case of one code point, and the upper case of their decomposed form.
        {utf8Of({0x01F0}), "J" + caron, false, true},
        {utf8Of({0x1E97}), "T" + diaeresis, false, true},
        {utf8Of({0x1E98}), "W" + ring, false, true},
        {utf8Of({0x1E99}), "Y" + ring, false, true},
        {utf8Of({0x1E96}), "H" + macronBelow, false, true},
        {utf8Of({0x0390}), utf8Of({0x03AA, 0x0301}), false, true},
        {utf8Of({0x03B9, 0x0308, 0x0301}), utf8Of({0x0399, 0x0308, 0x0301}), true, true},
        // The Kelvin sign is "K" in NFC.
        {utf8Of({0x212A}), "k", false, true},
    };
    for (const Pair& pair : pairs) {
        const bool one = oneOnTheStick(stick, pair.a, pair.b);
        EXPECT_EQ(one, pair.stickSaysOne) << hexOf(pair.a) << " and " << hexOf(pair.b) << " on the stick";
        EXPECT_EQ(Brisel::Sync::foldName(folding, pair.a) == Brisel::Sync::foldName(folding, pair.b),
                  pair.ruleSaysOne)
            << hexOf(pair.a) << " and " << hexOf(pair.b);
    }
    EXPECT_NE(Brisel::Sync::foldName(NameFolding::Full, "Strasse.txt"),
              Brisel::Sync::foldName(folding, "Strasse.txt"))
        << "as an ext4 folder folds: not as the stick";
    EXPECT_EQ(Brisel::Sync::foldName(NameFolding::Full, street),
              Brisel::Sync::foldName(NameFolding::Full, "Strasse.txt"));
}

// The letters a real stick took for one, read from tests/data (made on a stick by the disabled
// test below): each code unit's class.
std::vector<std::uint16_t> stickClasses() {
    std::vector<std::uint16_t> root(0x10000);
    for (std::size_t unit = 0; unit < root.size(); ++unit) root[unit] = static_cast<std::uint16_t>(unit);
    auto find = [&](std::uint16_t unit) {
        while (root[unit] != unit) unit = root[unit] = root[root[unit]];
        return unit;
    };
    std::istringstream lines(readFile(dataDir() + "/exfat-stick-names.txt"));
    std::size_t pairs = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        unsigned a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%x %x", &a, &b) != 2 || a > 0xFFFF || b > 0xFFFF) {
            ADD_FAILURE() << "not a pair: " << line;
            continue;
        }
        root[find(static_cast<std::uint16_t>(a))] = find(static_cast<std::uint16_t>(b));
        ++pairs;
    }
    EXPECT_GT(pairs, 800u) << "the stick's table was not read";
    for (std::size_t unit = 0; unit < root.size(); ++unit)
        root[unit] = find(static_cast<std::uint16_t>(unit));
    return root;
}

// Every letter up to U+FFFF, alone and with a combining mark after it, in each of its spellings:
// the rule takes two of them for one name exactly where a plain model does. The model: the stick
// compares names code unit by code unit, each raised to its class as the real stick's table says
// (tests/data), and this client takes names with the same NFC form for one; two names are one where
// a chain of either joins them.
TEST(CaseClashes, EveryLetterFoldsAsTheStickAndTheClientsSpellingsSay) {
    const std::vector<std::uint16_t> classOf = stickClasses();
    auto raised = [&](const std::string& name) {
        std::u16string units;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
        for (std::size_t at = 0; at < name.size();) {
            utf8proc_int32_t code = 0;
            at += static_cast<std::size_t>(
                ::utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size() - at), &code));
            if (code > 0xFFFF) {
                units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                units += static_cast<char16_t>(classOf[static_cast<std::size_t>(code)]);
            }
        }
        return units;
    };
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index;
    auto add = [&](const std::string& name) {
        if (index.emplace(name, names.size()).second) names.push_back(name);
    };
    const std::vector<std::string> marks{
        "", utf8Of({0x0301}), utf8Of({0x030C}), utf8Of({0x0308}), utf8Of({0x0345}), utf8Of({0x0323, 0x0302})};
    for (std::int32_t code = 0x20; code <= 0xFFFF; ++code) {
        if ((code >= 0xD800 && code <= 0xDFFF) || (code < 0x80 && std::strchr("\"*/:<>?\\|", code))) continue;
        for (const std::string& mark : marks) {
            const std::string name = utf8Of({code}) + mark;
            add(name);
            add(Brisel::Util::nfcOrSelf(name));
            add(nfdOf(name));
        }
    }
    std::vector<std::size_t> root(names.size());
    for (std::size_t i = 0; i < root.size(); ++i) root[i] = i;
    auto find = [&](std::size_t i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    std::unordered_map<std::string, std::size_t> byNfc;
    std::unordered_map<std::u16string, std::size_t> byRaised;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t sameNfc = byNfc.emplace(Brisel::Util::nfcOrSelf(names[i]), i).first->second;
        const std::size_t sameOnStick = byRaised.emplace(raised(names[i]), i).first->second;
        root[find(i)] = find(sameNfc);
        root[find(i)] = find(sameOnStick);
    }
    // Each class of the model has one key, and each key one class.
    std::unordered_map<std::size_t, std::string> keyOfClass;
    std::unordered_map<std::string, std::size_t> classOfKey;
    int wrong = 0;
    for (std::size_t i = 0; i < names.size() && wrong < 20; ++i) {
        const std::string key = Brisel::Sync::foldName(NameFolding::Letters, names[i]);
        const auto known = keyOfClass.emplace(find(i), key).first;
        if (known->second != key) {
            ++wrong;
            ADD_FAILURE() << hexOf(names[i]) << " and " << hexOf(names[find(i)])
                          << " are one name on the stick, two to the rule";
        }
        const auto taken = classOfKey.emplace(key, find(i)).first;
        if (taken->second != find(i)) {
            ++wrong;
            ADD_FAILURE() << hexOf(names[i]) << " and " << hexOf(names[taken->second])
                          << " are two names on the stick, one to the rule";
        }
    }
}

// Makes the table the test above reads, on a real stick: every code point up to U+FFFF that the
// stick takes in a name is created in one folder, in order, each file with its own time; one that
// the stick refuses as existing is one name with the file whose time it finds. Writes the table
// to $DUNMERE_STICK_NAMES. It takes minutes: run by hand with --gtest_also_run_disabled_tests.
TEST(CaseClashes, DISABLED_WriteTheStickNameTable) {
    const char* out = std::getenv("DUNMERE_STICK_NAMES");
    if (!out) GTEST_SKIP() << "DUNMERE_STICK_NAMES names no file to write";
    TempDir dir;
    Mounts mounts;
    std::string device;
    MOUNT_OR_SKIP(mounts, mounts.exfatDisk(dir.path() + "/stick.img", 64, device));
    MOUNT_OR_SKIP(mounts, mounts.mountExfat(device, dir.path() + "/stick"));
    const std::string folder = dir.path() + "/stick/all";
    makeDirs(folder);
    const time_t base = 400000000;
    std::string table =
        "# Names of one letter that a real exFAT stick took for one: the stick (made by mkfs.exfat, mounted\n"
        "# through exfat-fuse) refused to create a file named U+<first> beside the file U+<second> created\n"
        "# before it (EEXIST). Every code point from U+0001 to U+FFFF but the surrogates and the ones the\n"
        "# disk refuses in a name was created once, in order, in one folder; two code points not paired "
        "here,\n"
        "# directly or through a third, are two names on the stick. Made by the disabled test\n"
        "# CaseClashes.DISABLED_WriteTheStickNameTable on a real stick.\n";
    for (std::int32_t code = 1; code <= 0xFFFF; ++code) {
        if ((code >= 0xD800 && code <= 0xDFFF) || code == '.' || code == '/') continue;
        const std::string path = folder + "/" + utf8Of({code});
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            const struct timespec times[2] = {{base + 2 * code, 0}, {base + 2 * code, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
            continue;
        }
        if (errno != EEXIST) continue;  // a code point the stick refuses in a name
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << std::strerror(errno);
        char line[16];
        std::snprintf(line, sizeof line, "%04X %04X\n", static_cast<unsigned>(code),
                      static_cast<unsigned>((st.st_mtime - base) / 2));
        table += line;
    }
    writeFile(out, table);
}

}  // namespace
