// A pass over a synced tree in which nothing changed on either side, against the full local scan
// pass alone over the same tree, in the same run:
//   - the worker: one server pass (the folder list, whose status set shows nothing new: no delta
//     request, no records, nothing to send) and one scan of the folder that finds nothing, as
//     its loop runs them: the loop's own iteration driven from this thread, on a clock held one
//     step past the first pass's due time so that exactly one pass runs. The worker has signed
//     in before the clock starts, as a running worker has; the time to the end of the server
//     pass is printed too;
//   - the reference: the full local scan pass (FolderCacheActivity) alone, with the same
//     databases and settings.
// Both scan at normal priority (the worker's scans otherwise lower theirs), so that the figures
// do not depend on what else the machine runs. Each measurement runs in a fresh process (this
// program again); its memory is the rise of its peak resident size above its size before the
// databases are opened, and so before any store is loaded. The test server runs in another
// process.
//
// Set-up, before the measurements: a worker uploads a generated tree (50,000 small files in 5,000
// folders) to the test server and fetches the records of what it sent, as a first sync leaves
// them; the measurements use its data folder.
//
//   bench_noop [--folders N] [--files-per-folder N] [--accented-names] [--runs N] [--dir DIR] [--keep]
//
// Defaults: 5,000 folders (500 with 9 subfolders each; N a multiple of 10) of 10 files, 3 runs,
// in a new folder under $TMPDIR (removed at the end unless --keep). DUNMERE_BENCH_LOG set in the
// environment prints every log line of the workers, with its time.
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BenchSync.h"
#include "dunmere/engine/localfs/FolderCacheActivity.h"
#include "dunmere/engine/worker/WorkerNotifications.h"

using namespace bench;
using namespace Brisel::Sync;

namespace {

constexpr int kFastClock = 1000;

const char* const kUsage =
    "usage: bench_noop [--folders N] [--files-per-folder N] [--accented-names] [--runs N] [--dir DIR]\n"
    "                  [--keep]\n"
    "Times a sync pass in which nothing changed over a tree synced up to the test server, against\n"
    "the local scan pass alone. Defaults: 5,000 folders (N a multiple of 10) of 10 files, 3 runs,\n"
    "in a new folder under DIR (default $TMPDIR), removed at the end unless --keep.\n"
    "--accented-names gives each file name a letter that is not ASCII.\n";

struct Options {
    TreeShape shape{500, 9, 10};
    int runs = 3;
    std::string dir;
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options o;
    parseOptions(
        argc, argv,
        [&](const std::string& a, const std::function<std::string()>& value) {
            return treeShapeOption(a, value, o.shape);
        },
        &o.runs, &o.dir, &o.keep);
    return o;
}

// ---- In a process of its own --------------------------------------------------------------------

struct PhaseArgs {
    std::string url;
    int controlPort = 0;
    std::string remote, local, data;
};

// The worker's first sync of the tree. Prints the seconds it took.
int setupPhase(const PhaseArgs& p) {
    quietLogs();
    const Tree expected = localTree(p.local);
    SyncDevice device(p.data, p.local, p.remote);
    device.makeWorker(FastClock(kFastClock));
    const double secs = syncUp(device, workerSettings(p.url, 5, "A"), p.controlPort, expected, true,
                               std::chrono::seconds(3600));
    std::printf("%.3f\n", secs);
    return 0;
}

void normalPriority(FolderCacheActivity& activity) {
    activity.setLowPriority(false);
    activity.setStartDelay(0);
    activity.setQuietPeriod(0);
}

// One server pass and one scan of the worker. Prints the seconds and the peak rise in KiB.
int passPhase(const PhaseArgs& p) {
    quietLogs();
    resetPeak();
    const long before = statusKb("VmRSS");
    SyncDevice device(p.data, p.local, p.remote);
    // Held still: the first pass is due at once, and no later one ever is.
    const Poco::Timestamp base;
    auto offset = std::make_shared<std::atomic<Poco::Timestamp::TimeDiff>>(0);
    KwWorker& worker = device.makeWorker([base, offset] { return base + offset->load(); });
    offset->store(Poco::Timestamp::TimeDiff(10) * 1000000);
    worker.setScanPrepare(normalPriority);
    worker.loadSettings(workerSettings(p.url, 5, "A"), "", "", "");
    check(worker.connectToServer(), "the worker did not sign in");

    const auto start = std::chrono::steady_clock::now();
    worker.beginRun();
    // What the watcher (or the start-up) asks for: a check of the folder.
    worker.queue().enqueueNotification(new DirChangeNotification(p.local, p.remote));
    bool scanned = false;
    double passSecs = -1;
    for (;;) {
        check(worker.runIteration(), "the loop ended");
        if (passSecs < 0 && worker.passesCompleted() > 0)
            passSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (worker.scanRunning()) {
            // An iteration does nothing while the scan runs: looked at every millisecond rather
            // than in a spin that would take a core from the scan on a busy machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            scanned = true;
            continue;
        }
        if (worker.scanExists())
            scanned = true;
        else if (scanned)
            break;
        check(worker.passesCompleted() <= 1, "a second pass ran");
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKb("VmHWM") - before;
    check(worker.passesCompleted() == 1, "the server pass did not run");
    check(worker.failedFolders().empty(), "the server pass failed");
    check(worker.sendList().empty() && !worker.passPending(), "the scan found something to send");
    std::printf("%.3f %ld %.3f\n", secs, peak, passSecs);
    return 0;
}

// The full local scan pass alone, as the worker builds it. Prints the seconds and the peak rise.
int scanPhase(const PhaseArgs& p) {
    quietLogs();
    resetPeak();
    const long before = statusKb("VmRSS");
    SyncDevice device(p.data, p.local, p.remote);
    const Nimbrel::SAXRecordList settings = workerSettings(p.url, 5, "A");
    const auto start = std::chrono::steady_clock::now();
    FolderCacheActivity activity(p.local, device.syncDB, device.activityDB, "bench-A", "Bench A", settings,
                                 p.remote);
    normalPriority(activity);
    activity.start();
    activity.wait();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKb("VmHWM") - before;
    check(!activity.hasFilesToSend() && !activity.isRescanNeeded(), "the scan found something to send");
    std::printf("%.3f %ld\n", secs, peak);
    return 0;
}

int phase(int argc, char** argv) {
    check(argc == 8, "a phase takes its arguments from the benchmark");
    PhaseArgs p;
    p.url = argv[3];
    p.controlPort = std::atoi(argv[4]);
    p.remote = argv[5];
    p.local = argv[6];
    p.data = argv[7];
    const std::string which = argv[2];
    if (which == "setup") return setupPhase(p);
    if (which == "pass") return passPhase(p);
    return scanPhase(p);
}

// Requests the server logged after `from` bytes of its log that ask for a delta.
int deltaRequestsSince(const std::string& log, std::streamoff from) {
    std::ifstream in(log, std::ios::binary);
    in.seekg(from);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (std::size_t at = 0; (at = text.find("/app/sync/getsyncdelta", at)) != std::string::npos; ++at) ++n;
    return n;
}

std::streamoff fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runMain("bench_noop", kUsage, [&]() -> int {
        if (argc > 1 && std::string(argv[1]) == "--phase") return phase(argc, argv);
        const Options o = parse(argc, argv);
        const std::string dir =
            Poco::TemporaryFile::tempName(o.dir.empty() ? tempBase() : o.dir) + "-bench-noop";
        Poco::File(dir).createDirectories();
        struct Cleanup {
            std::string dir;
            bool keep;
            ~Cleanup() {
                if (!keep) Poco::File(dir).remove(true);
            }
        } cleanup{dir, o.keep};

        const std::string tree = dir + "/tree";
        const std::string data = dir + "/data";
        const std::string remote = "/alice/Bench";
        std::printf("generating %d files in %d folders in %s ...\n", o.shape.fileCount(), o.shape.folders(),
                    tree.c_str());
        std::fflush(stdout);
        makeTree(tree, o.shape, [](int i) { return noise(1 + static_cast<std::size_t>(i % 64), i + 1); });

        TestServer server(DUNMERE_TESTSERVER, dir + "/server", false);
        server.control("POST", "/_test/device/folder", {{"peer", "bench-setup"}, {"path", remote}});
        auto run = [&](const char* which) {
            return runSelf({argv[0], "--phase", which, server.url, std::to_string(server.controlPort), remote,
                            tree, data});
        };
        std::printf("first sync of the tree (the set-up) ...\n");
        std::fflush(stdout);
        const double setup = std::atof(run("setup").c_str());

        const std::string log = dir + "/server/requests.log";
        std::vector<double> passTimes, passKb, serverPassTimes, scanTimes, scanKb;
        auto measure = [&](const char* which, std::vector<double>& times, std::vector<double>& kb,
                           std::vector<double>* serverPass) {
            const std::streamoff logged = fileSize(log);
            double secs = 0, peak = 0, pass = 0;
            const std::string out = run(which);
            check(std::sscanf(out.c_str(), "%lf %lf %lf", &secs, &peak, &pass) >= 2, "phase output: " + out);
            check(deltaRequestsSince(log, logged) == 0, std::string(which) + ": a delta was asked for");
            times.push_back(secs);
            kb.push_back(peak);
            if (serverPass) serverPass->push_back(pass);
        };
        std::vector<double> warm, warmKb;
        measure("scan", warm, warmKb, nullptr);  // the page cache holds the tree from here on
        for (int i = 0; i < o.runs; ++i) {
            measure("scan", scanTimes, scanKb, nullptr);
            measure("pass", passTimes, passKb, &serverPassTimes);
        }

        double load[3] = {0, 0, 0};
        check(::getloadavg(load, 3) == 3, "getloadavg");
        const double files = o.shape.fileCount();
        std::printf("\nNo-op pass: %d tracked files in %d folders, nothing changed, HTTP on loopback\n",
                    o.shape.fileCount(), o.shape.folders());
        std::printf("set-up (first sync, maxthreads 5): %.1f s; median of %d runs, each in a fresh process\n",
                    setup, o.runs);
        std::printf("%u cores, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0],
                    load[1], load[2]);
        std::printf("%-48s %8s %15s %8s %9s %9s\n", "", "seconds", "(min-max)", "x scan", "peak MiB",
                    "KiB/file");
        const double scan = median(scanTimes);
        auto row = [&](const char* what, const std::vector<double>& times, const std::vector<double>& kb) {
            const double t = median(times), k = median(kb);
            const auto range = std::minmax_element(times.begin(), times.end());
            char spread[32];
            std::snprintf(spread, sizeof spread, "(%.3f-%.3f)", *range.first, *range.second);
            std::printf("%-48s %8.3f %15s %8.2f %9.1f %9.2f\n", what, t, spread, t / scan, k / 1024.0,
                        k / files);
        };
        row("full local scan pass alone (FolderCacheActivity)", scanTimes, scanKb);
        row("worker: server pass (no delta) + scan", passTimes, passKb);
        std::printf("  of which the server pass (the folder list and its status check): %.3f s\n",
                    median(serverPassTimes));
        std::printf("\nTargets: the worker within 1.3x of the scan alone, at most 1 KiB per tracked file\n");
        return 0;
    });
}
