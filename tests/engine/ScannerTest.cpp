// Both directory-tree scanners on real temporary trees.
#include <Poco/String.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/localfs/KwMemoryFSCacheInterface.h"
#include "dunmere/engine/localfs/KwMemoryFSCacheMT.h"
#include "dunmere/engine/localfs/ScanFs.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using dunmere::test::folderNamedBy;
using dunmere::test::heldOpenIn;
using dunmere::test::LogCapture;
using dunmere::test::makeDirs;
using dunmere::test::ScopedListFailure;
using dunmere::test::TempDir;
using dunmere::test::writeFile;

namespace {

const std::string kNfcE = "\xC3\xA9";   // é precomposed
const std::string kNfdE = "e\xCC\x81";  // e + combining acute

struct ScanResult {
    DirectoryMap map;
    std::vector<std::string> badNames;
    Poco::UInt64 count = 0;
};

ScanResult scan(int kind, const std::string& root, bool checkDotDot = true,
                const Nimbrel::SAXRecordList& settings = {}, char stop = 0) {
    std::unique_ptr<KwMemoryFSCacheInterface> s(KwMemoryFSCacheInterface::create(kind, &stop));
    s->initFromPath(root, settings, checkDotDot);
    ScanResult r;
    r.map = s->getDirectoryMap();
    r.badNames = s->getBadNameList();
    r.count = s->getFileCount();
    return r;
}

const DirEntry* entry(const ScanResult& r, const std::string& folder, const std::string& name) {
    auto f = r.map.find(folder);
    if (f == r.map.end()) return nullptr;
    auto e = f->second->children.find(name);
    return e == f->second->children.end() ? nullptr : &e->second;
}

class Scanners : public ::testing::TestWithParam<int> {};

// One tree with every kind of name the admission rules tell apart.
TEST_P(Scanners, AdmitNamesByTheRules) {
    TempDir dir;
    const std::string root = dir / "root";
    makeDirs(root + "/Sub/Deep");
    makeDirs(root + "/.hidden");
    writeFile(root + "/.hidden/inner.txt", "x");
    writeFile(root + "/plain.TXT", "12345");
    writeFile(root + "/Sub/Deep/deep.bin", "");
    writeFile(root + "/no_extension", "");
    writeFile(root + "/mid~tilde.doc", "");
    writeFile(root + "/a..b", "");
    // The temporary file of a download in progress is ours: no entry, no bad name.
    writeFile(root + "/.plain.TXT.dmtmp-a1b2c3d4e5", "partial");
    // Names the server cannot hold: reported, never silently dropped.
    const char* refused[] = {"~lock.doc",    "what?.txt", "a<b",         "c>d",      "e:f",      "g\"h",
                             "i|j",          "k*l",       "back\\slash", "cr\rname", "lf\nname", ".cache",
                             "big.tmp.part", " lead",     "trail ",      "tab\t"};
    for (const char* n : refused) writeFile(root + "/" + n, "");
    writeFile(root + "/bad\xFF\xFEutf8", "");  // not UTF-8

    // Links are entries, never followed; a fifo is never opened.
    TempDir outside;
    writeFile(outside / "secret.txt", "s");
    ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/outlink").c_str()), 0);
    ASSERT_EQ(::symlink("plain.TXT", (root + "/filelink").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

    ScanResult r = scan(GetParam(), root);

    std::set<std::string> folders;
    for (const auto& f : r.map) folders.insert(std::string(f.first));
    // Neither scanner lists a hidden folder.
    EXPECT_EQ(folders, (std::set<std::string>{root, root + "/Sub", root + "/Sub/Deep"}));

    std::set<std::string> bad(r.badNames.begin(), r.badNames.end());
    std::set<std::string> expectedBad = {root + "/a..b", root + "/bad\xFF\xFEutf8"};
    for (const char* n : refused) expectedBad.insert(root + "/" + n);
    EXPECT_EQ(bad, expectedBad);
    EXPECT_EQ(r.badNames.size(), expectedBad.size());

    const DirEntry* plain = entry(r, root, "plain.TXT");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->error);
    EXPECT_EQ(plain->type, DirEntry::TYPE_FILE);
    EXPECT_EQ(plain->size, 5u);
    EXPECT_EQ(plain->extension, "txt");
    EXPECT_FALSE(plain->hidden);
    struct stat st;
    ASSERT_EQ(::stat((root + "/plain.TXT").c_str(), &st), 0);
    EXPECT_EQ(plain->modified.epochMicroseconds(), st.st_mtim.tv_sec * 1000000LL + st.st_mtim.tv_nsec / 1000);

    ASSERT_TRUE(entry(r, root, "mid~tilde.doc"));
    EXPECT_FALSE(entry(r, root, ".plain.TXT.dmtmp-a1b2c3d4e5"));
    EXPECT_EQ(entry(r, root, "no_extension")->extension, "");
    const DirEntry* hidden = entry(r, root, ".hidden");
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->hidden);
    EXPECT_EQ(hidden->type, DirEntry::TYPE_FOLDER);
    EXPECT_EQ(hidden->size, 0u);

    const DirEntry* deep = entry(r, root + "/Sub/Deep", "deep.bin");
    ASSERT_TRUE(deep);
    const auto& deepItem = r.map.at(root + "/Sub/Deep")->item;
    EXPECT_EQ(deepItem.name(), "Deep");
    EXPECT_EQ(deepItem.parentPath(), "Sub");
    EXPECT_EQ(deepItem.relativePath, "Sub/Deep");
    EXPECT_EQ(r.map.at(root + "/Sub")->item.name(), "Sub");
    EXPECT_EQ(r.map.at(root + "/Sub")->item.parentPath(), "");
    EXPECT_EQ(r.map.at(root)->item.relativePath, "");
    EXPECT_EQ(r.map.at(root)->item.name(), "");
    EXPECT_EQ(r.map.at(root)->item.parentPath(), "");
    EXPECT_EQ(r.map.at(root)->item.fullPath, root);

    for (const char* n : {"outlink", "filelink"}) {
        const DirEntry* link = entry(r, root, n);
        ASSERT_TRUE(link) << n;
        EXPECT_TRUE(link->link) << n;
        EXPECT_EQ(link->type, DirEntry::TYPE_FILE) << n;
    }
    EXPECT_EQ(r.map.count(root + "/outlink"), 0u);
    const DirEntry* pipe = entry(r, root, "pipe");
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(pipe->special);
    EXPECT_FALSE(pipe->link);

    // Root: plain, no_extension, mid~tilde, .hidden, Sub, outlink, filelink, pipe; Sub: Deep;
    // Deep: deep.bin. The walk counts what is not a folder; the pool counts every entry.
    if (GetParam() == KwMemoryFSCacheInterface::SINGLE_THREADED)
        EXPECT_EQ(r.count, 7u);
    else
        EXPECT_EQ(r.count, 8u + 1u + 1u);
}

// More extensions than a scanning thread keeps at hand, in several folders and mixed orders:
// each entry still has its own.
TEST_P(Scanners, EveryEntryKeepsItsOwnExtension) {
    TempDir dir;
    const std::vector<std::string> extensions = {"txt", "doc", "pdf", "jpg", "png", "tar", "gz", "md"};
    auto extensionOf = [&](int folder, int i) { return extensions[(i * (folder + 3)) % extensions.size()]; };
    auto nameOf = [&](int folder, int i) {
        const std::string ext = extensionOf(folder, i);
        return "n" + std::to_string(i) + "." + (i % 2 ? ext : Poco::toUpper(ext));
    };
    for (int f = 0; f < 3; ++f) {
        makeDirs(dir / ("f" + std::to_string(f)));
        for (int i = 0; i < 24; ++i) writeFile(dir / ("f" + std::to_string(f) + "/" + nameOf(f, i)), "");
    }
    ScanResult r = scan(GetParam(), dir.path());
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 24; ++i) {
            const DirEntry* e = entry(r, dir / ("f" + std::to_string(f)), nameOf(f, i));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->extension, extensionOf(f, i)) << nameOf(f, i);
        }
}

TEST_P(Scanners, DotDotIsAnOrdinaryNameWhenNotChecked) {
    TempDir dir;
    writeFile(dir / "a..b", "");
    ScanResult r = scan(GetParam(), dir.path(), false);
    EXPECT_TRUE(r.badNames.empty());
    EXPECT_TRUE(entry(r, dir.path(), "a..b"));
}

// A name decomposed on disk is keyed and related in NFC but listed and opened by its own bytes.
TEST_P(Scanners, NfdNamesAreComparedInNfcAndOpenedByTheirBytes) {
    TempDir dir;
    const std::string folderDisk = "caf" + kNfdE;
    makeDirs(dir / folderDisk);
    writeFile(dir / (folderDisk + "/r" + kNfdE + "sum" + kNfdE + ".txt"), "abc");
    // The same name in both forms in one folder: one item for the server, so the second is reported.
    writeFile(dir / ("n" + kNfcE), "1");
    writeFile(dir / ("n" + kNfdE), "2");

    ScanResult r = scan(GetParam(), dir.path());
    const DirEntry* folder = entry(r, dir.path(), "caf" + kNfcE);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->onDiskName("caf" + kNfcE), folderDisk);
    auto sub = r.map.find(dir / folderDisk);
    ASSERT_NE(sub, r.map.end());
    EXPECT_EQ(sub->second->item.relativePath, "caf" + kNfcE);
    EXPECT_FALSE(sub->second->listFailed);
    const DirEntry* file = entry(r, dir / folderDisk, "r" + kNfcE + "sum" + kNfcE + ".txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 3u);

    ASSERT_TRUE(entry(r, dir.path(), "n" + kNfcE));
    ASSERT_EQ(r.badNames.size(), 1u);
    EXPECT_TRUE(r.badNames[0] == dir / ("n" + kNfcE) || r.badNames[0] == dir / ("n" + kNfdE));
}

// A folder that cannot be listed is known and marked, never an empty folder.
TEST_P(Scanners, UnlistableFoldersAreMarkedNotEmpty) {
    TempDir dir;
    makeDirs(dir / "ok");
    makeDirs(dir / "locked/inner");
    writeFile(dir / "locked/file.txt", "x");
    writeFile(dir / "ok/file.txt", "x");
    ScopedListFailure failure([&](const std::string& p) { return p == dir / "locked" ? EACCES : 0; });

    ScanResult r = scan(GetParam(), dir.path());
    ASSERT_EQ(r.map.count(dir / "locked"), 1u);
    const auto& locked = r.map.at(dir / "locked");
    EXPECT_TRUE(locked->listFailed);
    EXPECT_TRUE(locked->children.empty());
    EXPECT_EQ(locked->item.relativePath, "locked");
    EXPECT_EQ(r.map.count(dir / "locked/inner"), 0u);
    EXPECT_FALSE(r.map.at(dir / "ok")->listFailed);
    EXPECT_FALSE(r.map.at(dir.path())->listFailed);
    ASSERT_TRUE(entry(r, dir.path(), "locked"));  // still an entry of its parent
}

TEST_P(Scanners, MissingOrEmptyRoot) {
    TempDir dir;
    ScanResult missing = scan(GetParam(), dir / "nothing");
    ASSERT_EQ(missing.map.size(), 1u);
    EXPECT_TRUE(missing.map.begin()->second->listFailed);
    EXPECT_EQ(missing.count, 0u);

    ScanResult empty = scan(GetParam(), dir.path());
    ASSERT_EQ(empty.map.size(), 1u);
    EXPECT_FALSE(empty.map.begin()->second->listFailed);
    EXPECT_TRUE(empty.map.begin()->second->children.empty());
    EXPECT_EQ(empty.count, 0u);
}

TEST_P(Scanners, StopByteSetBeforeTheScanCutsItShort) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) makeDirs(dir / ("d" + std::to_string(i)));
    ScanResult r = scan(GetParam(), dir.path(), true, {}, 1);
    if (GetParam() == KwMemoryFSCacheInterface::SINGLE_THREADED)
        EXPECT_EQ(r.map.size(), 100u);  // the stop byte is read at the 101st folder
    else
        EXPECT_EQ(r.map.size(), 10u);  // and once per 10 completions
}

// The program's own data folder is an entry that is never listed, wherever it lies below the
// root and by whatever path the scan reaches it; as the root itself it is not listed at all.
TEST_P(Scanners, TheDataFolderIsNeverListed) {
    TempDir dir;
    const std::string home = dir / "home";
    makeDirs(home + "/cfg/Quenzar/webedit");
    writeFile(home + "/cfg/Quenzar/dunmere.db", "db");
    writeFile(home + "/cfg/other.txt", "o");
    makeDirs(dir / "elsewhere");
    // Named by a link from outside the tree: still the same folder.
    ASSERT_EQ(::symlink((home + "/cfg/Quenzar").c_str(), (dir / "elsewhere/data").c_str()), 0);

    char stop = 0;
    std::unique_ptr<KwMemoryFSCacheInterface> s(KwMemoryFSCacheInterface::create(GetParam(), &stop));
    s->setExcludedFolders({dir / "elsewhere/data", dir / "missing"});
    s->initFromPath(home, {}, true);
    const DirectoryMap& map = s->getDirectoryMap();
    std::set<std::string> folders;
    for (const auto& f : map) folders.insert(std::string(f.first));
    EXPECT_EQ(folders, (std::set<std::string>{home, home + "/cfg"}));
    const auto& cfg = map.at(home + "/cfg")->children;
    ASSERT_EQ(cfg.count("Quenzar"), 1u);
    EXPECT_TRUE(cfg.at("Quenzar").excluded);
    EXPECT_EQ(cfg.at("Quenzar").type, DirEntry::TYPE_FOLDER);
    EXPECT_FALSE(cfg.at("other.txt").excluded);
    EXPECT_FALSE(map.at(home)->children.at("cfg").excluded);

    std::unique_ptr<KwMemoryFSCacheInterface> asRoot(KwMemoryFSCacheInterface::create(GetParam(), &stop));
    asRoot->setExcludedFolders({home + "/cfg/Quenzar"});
    asRoot->initFromPath(home + "/cfg/Quenzar", {}, true);
    ASSERT_EQ(asRoot->getDirectoryMap().size(), 1u);
    EXPECT_TRUE(asRoot->getDirectoryMap().begin()->second->listFailed);
    EXPECT_TRUE(asRoot->getDirectoryMap().begin()->second->children.empty());

    // A root below it is not the folder itself and is scanned.
    std::unique_ptr<KwMemoryFSCacheInterface> below(KwMemoryFSCacheInterface::create(GetParam(), &stop));
    below->setExcludedFolders({home});
    below->initFromPath(home + "/cfg", {}, true);
    EXPECT_EQ(below->getDirectoryMap().size(), 3u);
}

// A folder is open only while its names and their facts are read, and closed again before the scan
// weighs them: an open folder keeps its disk busy, and a user's unmount would be refused for as long
// as the weighing takes. What the scan says of an entry as it weighs it (here the data folders it
// leaves out, at two depths) it says with that entry's folder closed (the multithreaded scanner
// may be reading another folder meanwhile), and nothing of the tree is left open.
TEST_P(Scanners, NoFolderIsOpenWhileItsEntriesAreWeighed) {
    TempDir dir;
    const std::string root = dir / "tree";
    for (const std::string& folder : {root + "/a", root + "/a/b"}) {
        makeDirs(folder + "/data");
        for (int i = 0; i < 50; ++i) writeFile(folder + "/f" + std::to_string(i) + ".txt", "x");
    }
    LogCapture log;
    std::vector<std::string> heldWhileWeighed;
    log.onLine([&](const LogCapture::Line& line) {
        const std::string weighed = folderNamedBy(line.text, "Not listing the program's own data folder: ");
        if (weighed.empty()) return;
        for (const std::string& held : heldOpenIn(weighed))
            if (held.compare(held.size() - weighed.size() - 1, std::string::npos, " " + weighed) == 0)
                heldWhileWeighed.push_back(line.text + ": " + held);
    });
    char stop = 0;
    std::unique_ptr<KwMemoryFSCacheInterface> s(KwMemoryFSCacheInterface::create(GetParam(), &stop));
    s->setExcludedFolders({root + "/a/data", root + "/a/b/data"});
    s->initFromPath(root, {}, true);
    EXPECT_EQ(log.count("Not listing the program's own data folder"), 2) << log.text();
    EXPECT_EQ(heldWhileWeighed, std::vector<std::string>{});
    EXPECT_EQ(s->getDirectoryMap().at(root + "/a/b")->children.size(), 51u);
    EXPECT_EQ(heldOpenIn(root), std::vector<std::string>{}) << "left open after the scan";
}

// The walk on one thread may stop inside a folder's listing: the names it did not read are
// unknown, and the folder must say so, or the scan would take them as deleted.
TEST(SingleThreadedScanner, AFolderCutShortByAStopIsMarkedUnlisted) {
    TempDir dir;
    makeDirs(dir / "small");
    writeFile(dir / "small/a.txt", "a");
    makeDirs(dir / "big");
    for (int i = 0; i < 2100; ++i) writeFile(dir / ("big/f" + std::to_string(i)), "");
    ScanResult r = scan(KwMemoryFSCacheInterface::SINGLE_THREADED, dir / "big", true, {}, 1);
    ASSERT_EQ(r.map.size(), 1u);
    const KwChildren& big = *r.map.begin()->second;
    EXPECT_EQ(big.children.size(), 2000u);  // the stop byte is read at the 2001st entry
    EXPECT_TRUE(big.listFailed);

    // A listing that was not cut short is complete.
    ScanResult whole = scan(KwMemoryFSCacheInterface::SINGLE_THREADED, dir / "small", true, {}, 1);
    ASSERT_EQ(whole.map.size(), 1u);
    EXPECT_FALSE(whole.map.begin()->second->listFailed);
}

INSTANTIATE_TEST_SUITE_P(Both, Scanners,
                         ::testing::Values(int(KwMemoryFSCacheInterface::SINGLE_THREADED),
                                           int(KwMemoryFSCacheInterface::MULTI_THREADED)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("SingleThreaded")
                                                    : std::string("Multithreaded");
                         });

// Same tree, same results: every folder and every entry with the same facts.
TEST(ScannersAgree, OnAGeneratedTree) {
    TempDir dir;
    int n = 0;
    for (int a = 0; a < 6; ++a) {
        const std::string da = dir / ("A" + std::to_string(a));
        for (int b = 0; b < 5; ++b) {
            const std::string db = da + "/B" + std::to_string(b) + (b == 2 ? " " + kNfdE : "");
            makeDirs(db + "/C");
            for (int f = 0; f < 4; ++f)
                writeFile(db + "/f" + std::to_string(f) + ".dat", std::string(++n % 7, 'x'));
            writeFile(db + "/C/leaf", "");
        }
        writeFile(da + "/?bad", "");
    }
    makeDirs(dir / ".git/objects");
    writeFile(dir / ".git/objects/x", "");

    ScanResult single = scan(KwMemoryFSCacheInterface::SINGLE_THREADED, dir.path());
    ScanResult multi = scan(KwMemoryFSCacheInterface::MULTI_THREADED, dir.path());

    ASSERT_EQ(single.map.size(), multi.map.size());
    for (const auto& [path, folder] : single.map) {
        auto other = multi.map.find(path);
        ASSERT_NE(other, multi.map.end()) << path;
        EXPECT_EQ(folder->item.relativePath, other->second->item.relativePath);
        ASSERT_EQ(folder->children.size(), other->second->children.size()) << path;
        for (const auto& [name, e] : folder->children) {
            const DirEntry& o = other->second->children.at(name);
            EXPECT_EQ(e.type, o.type);
            EXPECT_EQ(e.size, o.size);
            EXPECT_EQ(e.modified, o.modified);
            EXPECT_EQ(e.extension, o.extension);
            EXPECT_EQ(e.hidden, o.hidden);
            EXPECT_EQ(e.error, o.error);
            EXPECT_EQ(e.diskName, o.diskName);
        }
    }
    std::sort(single.badNames.begin(), single.badNames.end());
    std::sort(multi.badNames.begin(), multi.badNames.end());
    EXPECT_EQ(single.badNames, multi.badNames);
    EXPECT_EQ(single.badNames.size(), 6u);
}

TEST(MultithreadedScanner, EndsWhenTheWorkIsDoneNotAfterTheQuietPeriod) {
    TempDir dir;
    char stop = 0;
    KwMemoryFSCacheMT scanner(&stop);  // default quiet period of 15 s
    auto start = std::chrono::steady_clock::now();
    scanner.initFromPath(dir.path(), {}, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the 15 s period
    EXPECT_EQ(scanner.getDirectoryMap().size(), 1u);
}

TEST(MultithreadedScanner, ThreadCountIsKeptWithinTwoAndSixteen) {
    TempDir dir;
    const std::pair<const char*, int> cases[] = {{"1", 2}, {"0", 2},   {"abc", 2}, {"-3", 2},
                                                 {"3", 3}, {"16", 16}, {"20", 16}};
    for (const auto& [text, expected] : cases) {
        char stop = 0;
        KwMemoryFSCacheMT scanner(&stop);
        scanner.initFromPath(dir.path(), {Nimbrel::makeSAXRecord({{"kwscanmaxthreads", text}})}, true);
        EXPECT_EQ(scanner.threadCount(), expected) << text;
        EXPECT_EQ(scanner.getDirectoryMap().size(), 1u) << text;
    }
    char stop = 0;
    KwMemoryFSCacheMT scanner(&stop);
    scanner.initFromPath(dir.path(), {Nimbrel::makeSAXRecord({})}, true);
    EXPECT_EQ(scanner.threadCount(), 5);
}

// A folder's entries come in the order the file system lists them; the scan reads them back in
// byte order and by name, and of two entries with one name the first listed is the one kept.
TEST(DirEntries, KeepTheFirstOfANameAndFindByName) {
    struct Listed {
        std::string name;  // NFC
        bool sameOnDisk;   // the on-disk bytes are the name
    };
    struct Case {
        const char* what;
        std::vector<Listed> listing;
        std::vector<std::string> refused;   // names add() turned away, in listing order
        std::vector<std::string> repeated;  // what finishListing reports
        std::vector<std::string> order;     // the entries afterwards
    };
    const Case cases[] = {
        {"byte order, not listing order",
         {{"b", true}, {"a" + kNfcE, true}, {"B", true}, {"a", true}, {kNfcE, true}},
         {},
         {},
         {"B", "a", "a" + kNfcE, "b", kNfcE}},
        {"an NFC name, then the same after NFC",
         {{"x", true}, {"n" + kNfcE, true}, {"n" + kNfcE, false}},
         {"n" + kNfcE},
         {},
         {"n" + kNfcE, "x"}},
        {"the other way round",
         {{"n" + kNfcE, false}, {"z", true}, {"n" + kNfcE, true}},
         {"n" + kNfcE},
         {},
         {"n" + kNfcE, "z"}},
        {"the earlier names count once a name may repeat",
         {{"a", true}, {"b", true}, {"c", true}, {"a", false}, {"b", true}},
         {"a", "b"},
         {},
         {"a", "b", "c"}},
        {"a listing that gives one name twice",
         {{"b", true}, {"a", true}, {"b", true}, {"c", true}, {"b", true}},
         {},
         {"b", "b"},
         {"a", "b", "c"}},
    };
    // Enough repeats that a sort which does not keep the listing order of equal names shows it.
    Case many{"many repeats", {}, {}, {}, {"r0", "r1", "r2", "r3", "r4"}};
    for (int i = 0; i < 40; ++i) many.listing.push_back({"r" + std::to_string(i % 5), true});
    for (int n = 0; n < 5; ++n) many.repeated.insert(many.repeated.end(), 7, "r" + std::to_string(n));

    auto check = [](const Case& c) {
        DirEntries entries;
        std::vector<std::string> refused;
        std::map<std::string, Poco::UInt64> firstListed;
        for (std::size_t i = 0; i < c.listing.size(); ++i) {
            DirEntry* e = entries.add(c.listing[i].name, c.listing[i].sameOnDisk, DirEntry::TYPE_FILE);
            if (!e) {
                refused.push_back(c.listing[i].name);
                continue;
            }
            e->size = i;  // marks which listing of the name the entry is
            firstListed.emplace(c.listing[i].name, i);
        }
        EXPECT_EQ(refused, c.refused) << c.what;
        EXPECT_EQ(entries.finishListing(), c.repeated) << c.what;
        std::vector<std::string> order;
        for (const auto& [name, e] : entries) order.emplace_back(name);
        EXPECT_EQ(order, c.order) << c.what;
        for (const auto& [name, index] : firstListed) {
            ASSERT_EQ(entries.count(name), 1u) << c.what << ": " << name;
            EXPECT_EQ(entries.find(name)->first, name) << c.what;
            EXPECT_EQ(entries.at(name).size, index) << c.what << ": " << name;
        }
        for (const std::string& missing :
             {std::string(), std::string("0"), std::string("ab"), std::string("zz"), "n" + kNfdE}) {
            EXPECT_EQ(entries.find(missing), entries.end()) << c.what << ": " << missing;
            EXPECT_EQ(entries.count(missing), 0u) << c.what;
            EXPECT_THROW(entries.at(missing), std::out_of_range) << c.what;
        }
    };
    for (const Case& c : cases) check(c);
    check(many);
}

TEST(ScannerFactory, KindsZeroAndOneOnly) {
    char stop = 0;
    std::unique_ptr<KwMemoryFSCacheInterface> none(KwMemoryFSCacheInterface::create(2, &stop));
    EXPECT_EQ(none, nullptr);
}

}  // namespace
