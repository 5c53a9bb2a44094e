// The local scan against find(1) over the same tree, in the same run: a generated tree of
// 200,000 files in 20,000 folders, unchanged, warm cache.
//   - find <tree> -printf '%s %T@\n' > /dev/null   (one stat per entry: the practical floor)
//   - the single-threaded and the multithreaded directory scan of the tree
//   - the full local scan activity over the tree with every record already stored (nothing to
//     send), with each scanner
//   - the same pass with conflicts left standing (each such file edited here while the server's
//     version, which its record tells, waits beside it as a conflict copy), side by side with the
//     pass without them, run for run on two databases of the same records
//   - (phase "deleted" only) the full pass with files deleted here, each found missing at every
//     pass, where the pass looks for the missing files elsewhere in the tree
// Prints the median of each, its ratio to find, and the peak memory of each scan per 100,000
// files (the rise of the peak resident size above the size before the scan).
//
//   bench_localfs [--tree DIR] [--folders N] [--files-per-folder N] [--conflicts N] [--deleted N]
//                 [--runs N] [--phase PHASE]
// Defaults: $TMPDIR/dunmere-bench-tree, 20,000 folders (100 with 199 subfolders each; N a multiple
// of 200) of 10 files, 100 conflicts spread over the tree, 100 files deleted, 3 runs, phase "all".
// The phases "single", "multi", "full", "conflicts" and "deleted" run only that measurement
// (repeatedly: for a
// profiler); "memory-single", "memory-multi", "memory-full" and "memory-conflicts" print the peak
// rise of one run in a fresh process, which "all" starts for each ("memory-full" uses the
// databases that "all", "full" or "conflicts" prepared; "all" starts "memory-conflicts" while the
// conflicts it left stand).
// The tree is generated once and kept for later runs of the same size (the conflict copies are
// removed at the end, and before the tree is used); run from a release build.
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "dunmere/engine/localfs/KwMemoryFSCacheInterface.h"
#include "dunmere/engine/worker/ConflictCopyName.h"
#include "synccore/TimeUtil.h"

using namespace Brisel::Sync;
using namespace bench;

namespace {

const int kSubFolders = 199;  // 100 + 100 * 199 = 20,000 folders by default
const std::string kRemote = "/alice/Bench";

struct Shape {
    int top = 100;
    int files = 10;
    int folders() const { return top * (kSubFolders + 1); }
    int fileCount() const { return folders() * files; }
    // What the finished tree's ".complete" holds.
    std::string text() const { return std::to_string(folders()) + " " + std::to_string(files) + "\n"; }
};

// Runs this program for one memory phase and reads the KiB it prints.
long peakRiseInChild(const std::string& root, const Shape& shape, int conflicts, const char* phase) {
    return std::atol(runSelf({"bench_localfs", "--tree", root, "--folders", std::to_string(shape.folders()),
                              "--files-per-folder", std::to_string(shape.files), "--conflicts",
                              std::to_string(conflicts), "--runs", "1", "--phase", phase})
                         .c_str());
}

// The folder of the generated tree that holds the file numbered `file` over the whole tree, as
// makeTree lays them out, and the file's name.
std::string treeFolder(const Shape& shape, int file) {
    const int folder = file / shape.files;
    const int top = folder / (kSubFolders + 1);
    const int sub = folder % (kSubFolders + 1);
    return "Project " + std::to_string(top) + (sub == 0 ? "" : "/folder-" + std::to_string(sub - 1));
}
std::string treeFileName(const Shape& shape, int file) {
    const int f = file % shape.files;
    return "file-" + std::to_string(f) + (f % 3 == 0 ? ".docx" : ".dat");
}

// The server's version of the files left as conflicts: what their copies hold, and their time.
const char* const kConflictStamp = "2024-03-02 14-05-09";
const std::string kServerVersion = "the server's version, saved on another device";
const std::time_t kServerTime = 1709388309;

// The relative paths of the conflict copies of `count` files spread evenly over the tree.
std::vector<std::pair<std::string, std::string>> conflictFiles(const Shape& shape, int count) {
    std::vector<std::pair<std::string, std::string>> files;  // the file's path, its copy's
    const int step = shape.fileCount() / count;
    for (int i = 0; i < count; ++i) {
        const int file = i * step;
        const std::string folder = treeFolder(shape, file), name = treeFileName(shape, file);
        files.emplace_back(folder + "/" + name, folder + "/" + conflictCopyName(name, kConflictStamp, false));
    }
    return files;
}

void removeConflictCopies(const std::string& root, const Shape& shape, int count) {
    for (const auto& file : conflictFiles(shape, count)) {
        const std::string copy = root + "/" + file.second;
        check(::unlink(copy.c_str()) == 0 || errno == ENOENT, "remove " + copy);
    }
}

void makeTree(const std::string& root, const Shape& shape) {
    const std::string complete = root + "/.complete";
    if (Poco::File(complete).exists()) {
        std::ifstream in(complete);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A bare line: a tree made before its size was written down, of the default size.
        if (kept == shape.text() || (kept == "\n" && shape.text() == Shape().text())) return;
        throw UsageError(root + " holds a tree of another size: name another --tree");
    }
    std::printf("generating %d folders, %d files in %s ...\n", shape.folders(), shape.fileCount(),
                root.c_str());
    std::fflush(stdout);
    Poco::File(root).createDirectories();
    auto files = [&shape](const std::string& folder, int seed) {
        for (int f = 0; f < shape.files; ++f) {
            const std::string path = folder + "/file-" + std::to_string(f) + (f % 3 == 0 ? ".docx" : ".dat");
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            check(fd >= 0, "create " + path);
            const std::string body((seed + f) % 97, 'x');
            check(::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()),
                  "write " + path);
            ::close(fd);
        }
    };
    for (int t = 0; t < shape.top; ++t) {
        const std::string top = root + "/Project " + std::to_string(t);
        check(::mkdir(top.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + top);
        files(top, t);
        for (int s = 0; s < kSubFolders; ++s) {
            const std::string sub = top + "/folder-" + std::to_string(s);
            check(::mkdir(sub.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + sub);
            files(sub, s);
        }
    }
    std::ofstream(complete) << shape.text();
}

void runFind(const std::string& root) {
    check(runProcess({"find", root, "-printf", "%s %T@\n"}, {}, Output::Discard) == 0, "find failed");
}

Poco::UInt64 runScanner(int kind, const std::string& root, const Shape& shape) {
    char stop = 0;
    std::unique_ptr<KwMemoryFSCacheInterface> scanner(KwMemoryFSCacheInterface::create(kind, &stop));
    scanner->initFromPath(root, {Nimbrel::makeSAXRecord()}, false);
    check(scanner->getDirectoryMap().size() == static_cast<std::size_t>(shape.folders() + 1),
          "scan missed folders");
    return scanner->getFileCount();
}

struct Databases {
    // `fresh`: empty databases; otherwise those a previous full-pass preparation left. With
    // `records`, the sync database is a copy of the one in that folder (empty activity log).
    Databases(const std::string& folder, bool fresh, const std::string& records = std::string()) {
        Poco::File(folder).createDirectories();
        if (fresh)
            for (const char* f :
                 {"/dunmere.db", "/kwactivity.db", "/kwactivity.db-wal", "/kwactivity.db-shm"})
                if (Poco::File(folder + f).exists()) Poco::File(folder + f).remove();
        if (!records.empty()) Poco::File(records + "/dunmere.db").copyTo(folder + "/dunmere.db");
        syncDB = boost::make_shared<KwSyncDB>();
        activityDB = boost::make_shared<KwActivityDB>();
        check(syncDB->open(folder + "/dunmere.db"), "open sync database");
        check(activityDB->open(folder + "/kwactivity.db"), "open activity database");
        check(syncDB->setStatusSet(kRemote, ""), "sync folder row");
    }
    boost::shared_ptr<KwSyncDB> syncDB;
    boost::shared_ptr<KwActivityDB> activityDB;
};

KwSyncRecordList runActivity(Databases& db, const std::string& root, const Nimbrel::SAXRecordList& settings,
                             bool lowPriority) {
    FolderCacheActivity activity(root, db.syncDB, db.activityDB, "bench-peer", "Bench", settings, kRemote);
    activity.setSleepFunction([](long) {});
    activity.setLowPriority(lowPriority);
    activity.start();
    activity.wait();
    KwSyncRecordList list;
    activity.getFileSendList(list);
    return list;
}

// Stores every record as a completed sync leaves it.
void storeAll(Databases& db, const KwSyncRecordList& records, const std::string& root) {
    Brisel::DataSync::DataSyncStore store;
    check(db.syncDB->loadDataStore(kRemote, "bench-peer", store), "load store");
    for (const KwSyncRecordPtr& r : records) {
        if (r->getType() == KwSyncRecord::TYPE_FILE)
            r->setFileMod(Brisel::Util::formatUtcTime(r->getModified()));
        r->setSyncFolder(kRemote);
        if (!store.findRecord(r->id)) store.loadRecord(r);
        store.markChanged(r);
    }
    int count = 0;
    check(db.syncDB->saveDataStore(kRemote, store, count, false, root, true), "save store");
}

// Leaves `count` files as standing conflicts, as a pass leaves a file edited here that another
// device changed too: the server's version downloaded beside it as a conflict copy, and its record
// stored as the server's version while the user's edit stays in place (so the row kept of the file
// tells nothing until the conflict is resolved).
void leaveConflicts(Databases& db, const std::string& root, const Shape& shape, int count) {
    Brisel::DataSync::DataSyncStore store;
    check(db.syncDB->loadDataStore(kRemote, "bench-peer", store), "load store");
    for (const auto& file : conflictFiles(shape, count)) {
        const std::string copy = root + "/" + file.second;
        writeBytes(copy, kServerVersion);
        const struct timespec times[2] = {{kServerTime, 0}, {kServerTime, 0}};
        check(::utimensat(AT_FDCWD, copy.c_str(), times, 0) == 0, "time of " + copy);
        auto record = boost::dynamic_pointer_cast<KwSyncRecord>(
            store.findRecord(Brisel::Util::uuidFromString(file.first)));
        check(record != nullptr, "record of " + file.first);
        record->setSize(static_cast<Poco::Int64>(kServerVersion.size()));
        record->setModified(Poco::Timestamp::fromEpochTime(kServerTime).utcTime());
        record->setFileMod(Brisel::Util::formatUtcTime(record->getModified()));
        store.markChanged(record);
    }
    int saved = 0;
    check(db.syncDB->saveDataStore(kRemote, store, saved, false, root, true), "save conflicts");
    std::int64_t untold = 0;
    db.syncDB->countFileIdentities(kRemote, untold);
    check(untold == count, "the conflicts' rows tell nothing");
}

}  // namespace

const char* const kUsage =
    "usage: bench_localfs [--tree DIR] [--folders N] [--files-per-folder N] [--conflicts N] [--deleted N]\n"
    "                     [--runs N] [--phase PHASE]\n"
    "Scans a generated tree of 200,000 files in 20,000 folders against find. The tree is made in\n"
    "DIR (default $TMPDIR/dunmere-bench-tree) and kept for later runs of the same size. --folders\n"
    "(a multiple of 200) and --files-per-folder make a smaller tree. --conflicts: how many files\n"
    "the pass with conflicts standing leaves as conflicts (default 100); --deleted: how many files\n"
    "the phase deleted takes away (default 100). Defaults: 3 runs, phase \"all\"; the phases\n"
    "single, multi, full, conflicts and deleted run only that measurement,\n"
    "memory-single, memory-multi, memory-full and memory-conflicts print the peak rise of one run.\n";

int main(int argc, char** argv) {
    return runMain("bench_localfs", kUsage, [&]() -> int {
        std::string root = tempBase() + "/dunmere-bench-tree";
        int runs = 3;
        int conflicts = 100;
        int deleted = 100;
        std::string phase = "all";
        Shape shape;
        parseOptions(
            argc, argv,
            [&](const std::string& a, const std::function<std::string()>& value) {
                if (a == "--tree") {
                    root = value();
                } else if (a == "--phase") {
                    phase = value();
                } else if (a == "--folders") {
                    const long long folders = numberOption(a, value(), kSubFolders + 1);
                    if (folders % (kSubFolders + 1) != 0)
                        throw UsageError("--folders takes a multiple of 200");
                    shape.top = static_cast<int>(folders / (kSubFolders + 1));
                } else if (a == "--files-per-folder") {
                    shape.files = static_cast<int>(numberOption(a, value()));
                } else if (a == "--conflicts") {
                    conflicts = static_cast<int>(numberOption(a, value()));
                } else if (a == "--deleted") {
                    deleted = static_cast<int>(numberOption(a, value()));
                } else {
                    return false;
                }
                return true;
            },
            &runs);
        static const char* const kPhases[] = {
            "all",     "single",        "multi",        "full",        "conflicts",
            "deleted", "memory-single", "memory-multi", "memory-full", "memory-conflicts"};
        if (std::find(std::begin(kPhases), std::end(kPhases), phase) == std::end(kPhases))
            throw UsageError("unknown phase " + phase);
        if (root.empty()) throw UsageError("--tree takes a folder");
        if (conflicts > shape.fileCount()) throw UsageError("--conflicts takes at most the tree's files");
        if (deleted < 1 || deleted > shape.fileCount())
            throw UsageError("--deleted takes 1 to the tree's files");
        Poco::Logger::root().setLevel(Poco::Message::PRIO_WARNING);
        for (const char* name : {"FolderCacheActivity", "FolderCacheActivity - Single thread",
                                 "FolderCacheActivity - Multithreaded", "Sync", "LoadCache"})
            Poco::Logger::get(name).setLevel(Poco::Message::PRIO_WARNING);

        makeTree(root, shape);
        const double files = shape.fileCount();
        const Nimbrel::SAXRecordList singleSettings = {Nimbrel::makeSAXRecord({{"checkmodtime", "1"}})};
        const Nimbrel::SAXRecordList multiSettings = {
            Nimbrel::makeSAXRecord({{"checkmodtime", "1"}, {"kwscantype", "multi"}})};
        bool nothingToSend = true;
        std::unique_ptr<Databases> db;
        // The same records with the conflicts left standing, and the copies those put in the tree
        // (removed again at the end, whatever ends it).
        std::unique_ptr<Databases> conflictDb;
        struct ConflictCopies {
            std::function<void()> remove;
            ~ConflictCopies() {
                if (remove) remove();
            }
        } copies;
        // The full pass: store what a first scan finds, then time scans that find nothing new.
        auto prepareFullPass = [&] {
            removeConflictCopies(root, shape, conflicts);  // left by a run that was cut short
            db.reset(new Databases(root + ".db", true));
            KwSyncRecordList first = runActivity(*db, root, singleSettings, false);
            check(first.size() == static_cast<std::size_t>(files + shape.folders()), "first scan");
            storeAll(*db, first, root);
        };
        auto prepareConflicts = [&] {
            conflictDb.reset(new Databases(root + ".conflicts.db", true, root + ".db"));
            copies.remove = [&] { removeConflictCopies(root, shape, conflicts); };
            leaveConflicts(*conflictDb, root, shape, conflicts);
        };
        auto passOn = [&](Databases& on, const Nimbrel::SAXRecordList& settings, bool low) {
            return
                [&, low] { nothingToSend = runActivity(on, root, settings, low).empty() && nothingToSend; };
        };
        auto pass = [&](const Nimbrel::SAXRecordList& settings, bool low) {
            return [&, low] { passOn(*db, settings, low)(); };
        };
        // The pass with the conflicts standing and the pass without, one of each in turn: the
        // medians of each and of the ratios of the pairs.
        struct SideBySide {
            double clean = 0, conflicts = 0, ratio = 0;
        };
        auto sideBySide = [&] {
            std::vector<double> clean, standing, ratios;
            for (int i = 0; i < runs; ++i) {
                // Each goes first in every other pair: what the first leaves (the cache) is no one's gain.
                if (i % 2 == 1) standing.push_back(seconds(passOn(*conflictDb, singleSettings, false)));
                clean.push_back(seconds(pass(singleSettings, false)));
                if (i % 2 == 0) standing.push_back(seconds(passOn(*conflictDb, singleSettings, false)));
                ratios.push_back(standing.back() / clean.back());
            }
            std::int64_t untold = 0;
            conflictDb->syncDB->countFileIdentities(kRemote, untold);
            check(untold == conflicts, "the conflicts stood through the passes");
            return SideBySide{median(clean), median(standing), median(ratios)};
        };
        auto scanSingle = [&] { runScanner(KwMemoryFSCacheInterface::SINGLE_THREADED, root, shape); };
        auto scanMulti = [&] { runScanner(KwMemoryFSCacheInterface::MULTI_THREADED, root, shape); };

        if (phase == "memory-single" || phase == "memory-multi") {
            std::printf("%ld\n", peakRiseKb(phase == "memory-single" ? std::function<void()>(scanSingle)
                                                                     : std::function<void()>(scanMulti)));
            return 0;
        }
        if (phase == "memory-full" || phase == "memory-conflicts") {
            db.reset(new Databases(root + (phase == "memory-full" ? ".db" : ".conflicts.db"), false));
            std::printf("%ld\n", peakRiseKb(pass(singleSettings, false)));
            return 0;
        }
        if (phase == "single" || phase == "multi") {
            std::printf("%.3f s\n", median(runs, phase == "single" ? std::function<void()>(scanSingle)
                                                                   : std::function<void()>(scanMulti)));
            return 0;
        }
        if (phase == "full") {
            prepareFullPass();
            std::printf("%.3f s\n", median(runs, pass(singleSettings, false)));
            return 0;
        }
        if (phase == "deleted") {
            prepareFullPass();
            // The files spread over the tree, put aside and back again at the end, whatever ends it.
            const std::string aside = root + ".deleted";
            struct Aside {
                std::vector<std::pair<std::string, std::string>> moved;  // from, to
                ~Aside() {
                    for (const auto& [from, to] : moved) ::rename(to.c_str(), from.c_str());
                }
            } away;
            Poco::File(aside).createDirectories();
            const auto files = conflictFiles(shape, deleted);
            for (std::size_t i = 0; i < files.size(); ++i) {
                const std::string from = root + "/" + files[i].first, to = aside + "/" + std::to_string(i);
                check(::rename(from.c_str(), to.c_str()) == 0, "put aside " + from);
                away.moved.emplace_back(from, to);
            }
            std::printf("%.3f s\n", median(runs, [&] {
                            const KwSyncRecordList found = runActivity(*db, root, singleSettings, false);
                            check(found.size() == static_cast<std::size_t>(deleted), "the deletions found");
                        }));
            return 0;
        }
        if (phase == "conflicts") {
            prepareFullPass();
            prepareConflicts();
            const SideBySide side = sideBySide();
            check(nothingToSend, "a tree with conflicts standing had something to send");
            std::printf("%.3f s without, %.3f s with %d conflicts standing: %.3fx\n", side.clean,
                        side.conflicts, conflicts, side.ratio);
            return 0;
        }

        for (int i = 0; i < 2; ++i) runFind(root);  // warm the cache
        const double find = median(runs, [&] { runFind(root); });
        const double single = median(runs, scanSingle);
        const double multi = median(runs, scanMulti);
        const long singleKb = peakRiseInChild(root, shape, conflicts, "memory-single");
        const long multiKb = peakRiseInChild(root, shape, conflicts, "memory-multi");

        prepareFullPass();
        const long fullKb = peakRiseInChild(root, shape, conflicts, "memory-full");
        const double fullSingle = median(runs, pass(singleSettings, false));
        const double fullMulti = median(runs, pass(multiSettings, false));
        const double fullSingleLow = median(runs, pass(singleSettings, true));
        check(nothingToSend, "an unchanged tree had something to send");
        prepareConflicts();
        const long conflictsKb = peakRiseInChild(root, shape, conflicts, "memory-conflicts");
        const SideBySide side = sideBySide();
        check(nothingToSend, "a tree with conflicts standing had something to send");
        copies.remove();
        copies.remove = nullptr;
        const double findAfter = median(runs, [&] { runFind(root); });

        std::printf("\nTree: %s (%.0f files in %d folders), median of %d runs, warm cache\n", root.c_str(),
                    files, shape.folders(), runs);
        std::printf("%-52s %8s %8s %14s\n", "", "seconds", "x find", "peak/100k files");
        auto row = [&](const char* what, double t, long kb) {
            if (kb >= 0)
                std::printf("%-52s %8.3f %8.2f %11.1f MiB\n", what, t, t / find,
                            kb / 1024.0 / (files / 100000.0));
            else
                std::printf("%-52s %8.3f %8.2f %14s\n", what, t, t / find, "");
        };
        row("find -printf '%s %T@\\n'", find, -1);
        row("single-threaded scan (KwMemoryFSCache)", single, singleKb);
        row("multithreaded scan (KwMemoryFSCacheMT, 5 threads)", multi, multiKb);
        row("full local scan, single-threaded, nothing to send", fullSingle, fullKb);
        row("full local scan, multithreaded, nothing to send", fullMulti, -1);
        row("full local scan, single-threaded, lowest priority", fullSingleLow, -1);
        // Run for run: a pass of each in turn.
        const std::string standing = "the same, " + std::to_string(conflicts) + " conflicts standing";
        row("full local scan, single-threaded, none standing", side.clean, -1);
        row(standing.c_str(), side.conflicts, conflictsKb);
        std::printf("%-52s %8.3f %8.2f\n", "find again, after the full passes", findAfter, findAfter / find);
        std::printf("%-52s %8.2f KiB per file\n", "full pass peak memory", fullKb / files);
        std::printf("%-52s %8.3fx (median of %d pairs)\n", "conflicts standing / none standing, run for run",
                    side.ratio, runs);
        std::printf(
            "\nTargets: single-threaded <= 3x find, multithreaded < 1x find, full pass <= 5x find,\n"
            "full pass peak memory <= 0.5 KiB per file, conflicts standing <= 1.05x none\n");
        return 0;
    });
}
