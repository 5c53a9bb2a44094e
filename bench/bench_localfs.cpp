// The local scan against find(1) over the same tree, in the same run: a generated tree of
// 200,000 files in 20,000 folders, unchanged, warm cache.
//   - find <tree> -printf '%s %T@\n' > /dev/null   (one stat per entry: the practical floor)
//   - the single-threaded and the multithreaded directory scan of the tree
//   - the full local scan activity over the tree with every record already stored (nothing to
//     send), with each scanner
// Prints the median of each, its ratio to find, and the peak memory of each scan per 100,000
// files (the rise of the peak resident size above the size before the scan).
//
//   bench_localfs [--tree DIR] [--folders N] [--files-per-folder N] [--runs N] [--phase PHASE]
// Defaults: $TMPDIR/dunmere-bench-tree, 20,000 folders (100 with 199 subfolders each; N a multiple
// of 200) of 10 files, 3 runs, phase "all". The phases "single", "multi" and
// "full" run only that measurement (repeatedly: for a profiler); "memory-single", "memory-multi" and
// "memory-full" print the peak rise of one run in a fresh process, which "all" starts for each
// ("memory-full" uses the databases that "all" or "full" prepared).
// The tree is generated once and kept for later runs of the same size; run from a release build.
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
long peakRiseInChild(const std::string& root, const Shape& shape, const char* phase) {
    return std::atol(
        runSelf({"bench_localfs", "--tree", root, "--folders", std::to_string(shape.folders()),
                 "--files-per-folder", std::to_string(shape.files), "--runs", "1", "--phase", phase})
            .c_str());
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
    // `fresh`: empty databases; otherwise those a previous full-pass preparation left.
    Databases(const std::string& folder, bool fresh) {
        Poco::File(folder).createDirectories();
        if (fresh)
            for (const char* f : {"/dunmere.db", "/kwactivity.db"})
                if (Poco::File(folder + f).exists()) Poco::File(folder + f).remove();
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

}  // namespace

const char* const kUsage =
    "usage: bench_localfs [--tree DIR] [--folders N] [--files-per-folder N] [--runs N] [--phase PHASE]\n"
    "Scans a generated tree of 200,000 files in 20,000 folders against find. The tree is made in\n"
    "DIR (default $TMPDIR/dunmere-bench-tree) and kept for later runs of the same size. --folders\n"
    "(a multiple of 200) and --files-per-folder make a smaller tree. Defaults: 3 runs, phase\n"
    "\"all\"; the phases single, multi and full run only that measurement, memory-single,\n"
    "memory-multi and memory-full print the peak rise of one run.\n";

int main(int argc, char** argv) {
    return runMain("bench_localfs", kUsage, [&]() -> int {
        std::string root = tempBase() + "/dunmere-bench-tree";
        int runs = 3;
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
                } else {
                    return false;
                }
                return true;
            },
            &runs);
        static const char* const kPhases[] = {"all",           "single",       "multi",      "full",
                                              "memory-single", "memory-multi", "memory-full"};
        if (std::find(std::begin(kPhases), std::end(kPhases), phase) == std::end(kPhases))
            throw UsageError("unknown phase " + phase);
        if (root.empty()) throw UsageError("--tree takes a folder");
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
        // The full pass: store what a first scan finds, then time scans that find nothing new.
        auto prepareFullPass = [&] {
            db.reset(new Databases(root + ".db", true));
            KwSyncRecordList first = runActivity(*db, root, singleSettings, false);
            check(first.size() == static_cast<std::size_t>(files + shape.folders()), "first scan");
            storeAll(*db, first, root);
        };
        auto pass = [&](const Nimbrel::SAXRecordList& settings, bool low) {
            return
                [&, low] { nothingToSend = runActivity(*db, root, settings, low).empty() && nothingToSend; };
        };
        auto scanSingle = [&] { runScanner(KwMemoryFSCacheInterface::SINGLE_THREADED, root, shape); };
        auto scanMulti = [&] { runScanner(KwMemoryFSCacheInterface::MULTI_THREADED, root, shape); };

        if (phase == "memory-single" || phase == "memory-multi") {
            std::printf("%ld\n", peakRiseKb(phase == "memory-single" ? std::function<void()>(scanSingle)
                                                                     : std::function<void()>(scanMulti)));
            return 0;
        }
        if (phase == "memory-full") {
            db.reset(new Databases(root + ".db", false));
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

        for (int i = 0; i < 2; ++i) runFind(root);  // warm the cache
        const double find = median(runs, [&] { runFind(root); });
        const double single = median(runs, scanSingle);
        const double multi = median(runs, scanMulti);
        const long singleKb = peakRiseInChild(root, shape, "memory-single");
        const long multiKb = peakRiseInChild(root, shape, "memory-multi");

        prepareFullPass();
        const long fullKb = peakRiseInChild(root, shape, "memory-full");
        const double fullSingle = median(runs, pass(singleSettings, false));
        const double fullMulti = median(runs, pass(multiSettings, false));
        const double fullSingleLow = median(runs, pass(singleSettings, true));
        check(nothingToSend, "an unchanged tree had something to send");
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
        std::printf("%-52s %8.3f %8.2f\n", "find again, after the full passes", findAfter, findAfter / find);
        std::printf("%-52s %8.2f KiB per file\n", "full pass peak memory", fullKb / files);
        std::printf(
            "\nTargets: single-threaded <= 3x find, multithreaded < 1x find, full pass <= 5x find,\n"
            "full pass peak memory <= 0.5 KiB per file\n");
        return 0;
    });
}
