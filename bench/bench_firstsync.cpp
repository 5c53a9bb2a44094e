// The first sync of a tree, against curl making the same requests to the same test server
// (tests/testserver, another process) on loopback, in the same run:
//   - upload: worker A has the tree on its disk and an empty server folder; timed from the start
//     of its first pass (its start-up, with the sign-in) until its send pass has put the tree on
//     the server. curl creates the same folders and uploads the same files in the same order.
//   - download: worker B, with its own data folder and an empty local folder, syncs the same
//     server folder; timed from its start until its first server pass has put the tree on its
//     disk. curl downloads the same files into the same folders.
// curl runs once for all requests of a side, one after the other, with a new connection for
// each ("Connection: close"; the connector keeps one connection per transfer slot). Its downloads
// are measured twice: as curl writes (in place, never synced to the disk) and "saving as ours":
// with the preloaded shim of curl_fsync.c each file goes to a temporary file that is fsynced and
// renamed into place, and its folder is fsynced, so that a crash never leaves a damaged file (our
// downloads sync each file once and each folder once per batch).
//
// Each worker runs in a process of its own (this program again), with every fixed wait at zero
// (the scan's start delay, the quiet period, the loop's queue wait) and a clock that runs 1000
// times faster, so that the pass schedule's whole seconds cost no real time. Its peak memory is
// the rise of its peak resident size above its size before its databases are opened, up to the
// end of the span that is timed: it is read as the worker's pass ends, before this program reads
// the tree (a map of the whole tree) to check it, and before the work the worker goes on with
// after that pass (A fetches the records of what it sent, B scans what it downloaded) gets far.
// Where a second pass is needed, the check after the first counts. Runs take turns (curl, then
// each "maxthreads"), so that a change in the machine's load falls on all.
//
//   bench_firstsync [--folders N] [--files-per-folder N] [--accented-names] [--threads 1,5]
//                   [--runs N] [--dir DIR] [--keep]
//
// Defaults: 1,000 folders (100 with 9 subfolders each; N a multiple of 10) of 10 files of 1-16 KiB,
// "maxthreads" 1 and 5, 3 runs, in a new folder under $TMPDIR (removed at the end unless --keep).
// DUNMERE_BENCH_LOG set in the environment prints every log line of the workers, with its time.
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BenchSync.h"
#include "connector/FormEncoding.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "synccore/GuiBridge.h"

using namespace bench;
using namespace Brisel::Sync;

namespace {

constexpr int kFastClock = 1000;
constexpr std::chrono::seconds kGiveUp(1200);

const char* const kUsage =
    "usage: bench_firstsync [--folders N] [--files-per-folder N] [--accented-names] [--threads 1,5]\n"
    "                       [--runs N] [--dir DIR] [--keep]\n"
    "Times the first sync of a generated tree up to an empty server folder and down to an empty\n"
    "local folder against curl. Defaults: 1,000 folders (N a multiple of 10) of 10 files,\n"
    "\"maxthreads\" 1 and 5, 3 runs, in a new folder under DIR (default $TMPDIR), removed at the\n"
    "end unless --keep. --accented-names gives each file name a letter that is not ASCII.\n";

struct Options {
    TreeShape shape;
    std::vector<int> threads{1, 5};
    int runs = 3;
    std::string dir;
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options o;
    parseOptions(
        argc, argv,
        [&](const std::string& a, const std::function<std::string()>& value) {
            if (treeShapeOption(a, value, o.shape)) return true;
            if (a != "--threads") return false;
            o.threads.clear();
            std::istringstream in(value());
            std::string part;
            while (std::getline(in, part, ',')) o.threads.push_back(static_cast<int>(numberOption(a, part)));
            if (o.threads.empty()) throw UsageError("--threads takes a list like 1,5");
            return true;
        },
        &o.runs, &o.dir, &o.keep);
    return o;
}

// ---- A worker's side, in a process of its own ----------------------------------------------------

struct PhaseArgs {
    std::string url;
    int controlPort = 0;
    std::string remote, local, data;
    int maxThreads = 1;
};

// Worker A: the tree in `local` goes to the empty server folder. Prints the seconds and the peak
// rise in KiB.
int uploadPhase(const PhaseArgs& p) {
    quietLogs();
    const Tree expected = localTree(p.local);
    resetPeak();
    const long before = statusKb("VmRSS");
    SyncDevice device(p.data, p.local, p.remote);
    device.makeWorker(FastClock(kFastClock));
    long peak = 0;
    const double secs = syncUp(device, workerSettings(p.url, p.maxThreads, "A"), p.controlPort, expected,
                               false, kGiveUp, [&] { peak = statusKb("VmHWM") - before; });
    std::printf("%.3f %ld\n", secs, peak);
    return 0;
}

// Worker B: the server folder comes to the empty `local`. Prints the seconds and the peak rise.
int downloadPhase(const PhaseArgs& p) {
    quietLogs();
    const Tree expected = serverTree(p.controlPort, p.remote);
    resetPeak();
    const long before = statusKb("VmRSS");
    SyncDevice device(p.data, p.local, p.remote);
    KwWorker& worker = device.makeWorker(FastClock(kFastClock));
    const auto start = std::chrono::steady_clock::now();
    check(worker.startup(workerSettings(p.url, p.maxThreads, "B"), true, "", "", ""),
          "worker B did not start");
    std::chrono::steady_clock::time_point done;
    long peak = 0;
    std::string difference = "no pass ended";
    for (long seen = 0; std::chrono::steady_clock::now() < start + kGiveUp;) {
        const long passes = worker.passesCompleted();
        if (passes == seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        done = std::chrono::steady_clock::now();
        // Read before the tree is checked: the check's own map of the tree is ours, not the
        // worker's, and by the time it is done the worker is well into the scan that follows
        // its pass, which the time does not cover either.
        peak = statusKb("VmHWM") - before;
        seen = passes;
        difference = treeDifference(expected, localTree(p.local));
        if (difference.empty()) break;
    }
    worker.stop();
    check(difference.empty(), "worker B did not bring the tree to its disk:\n" + difference);
    std::printf("%.3f %ld\n", std::chrono::duration<double>(done - start).count(), peak);
    return 0;
}

int phase(int argc, char** argv) {
    check(argc == 9, "a phase takes its arguments from the benchmark");
    PhaseArgs p;
    p.url = argv[3];
    p.controlPort = std::atoi(argv[4]);
    p.remote = argv[5];
    p.local = argv[6];
    p.data = argv[7];
    p.maxThreads = std::atoi(argv[8]);
    return std::string(argv[2]) == "upload" ? uploadPhase(p) : downloadPhase(p);
}

// ---- The benchmark ----------------------------------------------------------------------------------

struct Measured {
    std::vector<double> seconds;
    std::vector<double> peakKb;
};

std::string formatUtc(std::time_t t) {
    char text[32];
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::time_t modifiedTime(const std::string& path) {
    struct stat st;
    check(::stat(path.c_str(), &st) == 0, "stat " + path);
    return st.st_mtime;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    return runMain("bench_firstsync", kUsage, [&]() -> int {
        if (argc > 1 && std::string(argv[1]) == "--phase") return phase(argc, argv);
        const Options o = parse(argc, argv);
        const std::string dir =
            Poco::TemporaryFile::tempName(o.dir.empty() ? tempBase() : o.dir) + "-bench-firstsync";
        Poco::File(dir).createDirectories();
        struct Cleanup {
            std::string dir;
            bool keep;
            ~Cleanup() {
                if (!keep) Poco::File(dir).remove(true);
            }
        } cleanup{dir, o.keep};
        auto remove = [](const std::string& path) {
            if (Poco::File(path).exists()) Poco::File(path).remove(true);
        };

        const std::string tree = dir + "/tree";
        std::printf("generating %d files of 1-16 KiB in %d folders in %s ...\n", o.shape.fileCount(),
                    o.shape.folders(), tree.c_str());
        std::fflush(stdout);
        makeTree(tree, o.shape, [](int i) {
            const std::uint64_t seed = static_cast<std::uint64_t>(i) + 1;
            return noise(1024 + (seed * 0x9E3779B97F4A7C15ull >> 33) % (15 * 1024 + 1), seed);
        });
        const Tree source = localTree(tree);

        TestServer server(DUNMERE_TESTSERVER, dir + "/server", false);
        auto record =
            Nimbrel::makeSAXRecord({{"url", server.url}, {"profile", "alice"}, {"password", "secret"}});
        Nimbrel::MwConnector connector(Nimbrel::SAXRecordList{record}, false, "Ostrel");
        check(connector.Authenticate(true, true), "sign-in failed");
        std::string cookie;
        for (const auto& c : connector.getCookies())
            cookie += (cookie.empty() ? "" : "; ") + c.getName() + "=" + c.getValue();

        // One curl for all requests of a side, a connection each.
        auto curl = [&](const std::string& config, const std::vector<std::string>& env) {
            check(runProcess({"curl", "-s", "-S", "--fail", "-K", config}, env) == 0, "curl failed");
        };
        auto common = [&] {
            return "cookie = " + quoted(cookie) + "\nheader = \"Connection: close\"\nheader = \"Expect:\"\n";
        };
        // The requests worker A makes: each folder created before what it holds, in path order.
        auto writeUploads = [&](const std::string& config, const std::string& remote) {
            std::ofstream out(config);
            bool first = true;
            for (const auto& [rel, size] : source) {
                if (!first) out << "next\n";
                first = false;
                const auto slash = rel.rfind('/');
                const std::string parent =
                    slash == std::string::npos ? remote : remote + "/" + rel.substr(0, slash);
                const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
                const std::string date = formatUtc(modifiedTime(tree + "/" + rel));
                if (size < 0) {
                    out << "url = " << quoted(server.url + "/app/explorer/createfolder") << "\n"
                        << "data = "
                        << quoted("path=" + Nimbrel::encodeFormValue(parent) + "&name=" +
                                  Nimbrel::encodeFormValue(name) + "&date=" + Nimbrel::encodeFormValue(date))
                        << "\n";
                } else {
                    out << "url = "
                        << quoted(server.url +
                                  "/upload?appname=sync&path=" + Nimbrel::encodeFormValue(parent) +
                                  "&expandzip=0&date=" + Nimbrel::encodeFormValue(date) +
                                  "&overwrite=1&filesize=" + std::to_string(size) + "&complete=1")
                        << "\n"
                        << "form = " << quoted("filedata=@" + tree + "/" + rel + ";filename=" + name) << "\n";
                }
                out << "output = \"/dev/null\"\n" << common();
            }
        };
        // The downloads worker B makes, into the same folders.
        auto writeDownloads = [&](const std::string& config, const std::string& remote,
                                  const std::string& local) {
            std::ofstream out(config);
            bool first = true;
            for (const auto& [rel, size] : source) {
                if (size < 0) continue;
                if (!first) out << "next\n";
                first = false;
                const std::string name = rel.substr(rel.rfind('/') + 1);
                out << "url = "
                    << quoted(server.url +
                              "/core/downloadfile?filepath=" + Nimbrel::encodeFormValue(remote + "/" + rel) +
                              "&filename=" + Nimbrel::encodeFormValue(name) + "&app=sync&redirect=1")
                    << "\noutput = " << quoted(local + "/" + rel) << "\ncreate-dirs\n"
                    << common();
            }
        };
        auto checkServer = [&](const std::string& remote, const char* who) {
            const std::string difference = treeDifference(source, serverTree(server.controlPort, remote));
            check(difference.empty(),
                  std::string(who) + " left a different tree on the server:\n" + difference);
        };
        auto checkLocal = [&](const std::string& local, const char* who) {
            const std::string difference = treeDifference(source, localTree(local));
            check(difference.empty(),
                  std::string(who) + " left a different tree on the disk:\n" + difference);
            for (const auto& [rel, size] : source)
                check(size < 0 || sameFiles(tree + "/" + rel, local + "/" + rel),
                      std::string(who) + ": " + rel + " differs from the original");
        };
        auto makeRemote = [&](const std::string& remote) {
            server.control("POST", "/_test/device/folder", {{"peer", "bench-setup"}, {"path", remote}});
        };

        Measured curlUp, curlDown, curlDownSaved;
        std::map<int, Measured> oursUp, oursDown;
        for (int run = 0; run < o.runs; ++run) {
            const std::string n = std::to_string(run);
            {
                const std::string remote = "/alice/curl" + n;
                const std::string local = dir + "/curl" + n;
                makeRemote(remote);
                writeUploads(dir + "/up.cfg", remote);
                ::sync();
                curlUp.seconds.push_back(seconds([&] { curl(dir + "/up.cfg", {}); }));
                checkServer(remote, "curl");
                writeDownloads(dir + "/down.cfg", remote, local);
                ::sync();
                curlDown.seconds.push_back(seconds([&] { curl(dir + "/down.cfg", {}); }));
                checkLocal(local, "curl");
                remove(local);
                ::sync();
                curlDownSaved.seconds.push_back(seconds([&] {
                    curl(dir + "/down.cfg",
                         {std::string("LD_PRELOAD=") + DUNMERE_CURL_FSYNC, "DUNMERE_FSYNC_FOLDER=" + local});
                }));
                checkLocal(local, "curl saving as ours");
                remove(local);
                server.control("POST", "/_test/remove", {{"path", remote}});
            }
            for (int threads : o.threads) {
                const std::string id = std::to_string(threads) + "-" + n;
                const std::string remote = "/alice/sync" + id;
                makeRemote(remote);
                auto ours = [&](const char* which, const std::string& local, const std::string& data,
                                Measured& m) {
                    ::sync();
                    const std::string out =
                        runSelf({argv[0], "--phase", which, server.url, std::to_string(server.controlPort),
                                 remote, local, data, std::to_string(threads)});
                    double secs = 0, kb = 0;
                    check(std::sscanf(out.c_str(), "%lf %lf", &secs, &kb) == 2, "phase output: " + out);
                    m.seconds.push_back(secs);
                    m.peakKb.push_back(kb);
                };
                // Each worker A is the first sync of a computer that never synced the tree: the
                // identity file an earlier one left in it is another pair's.
                remove(tree + "/" + kFolderMarkerName);
                ours("upload", tree, dir + "/dataA" + id, oursUp[threads]);
                checkServer(remote, "worker A");
                const std::string local = dir + "/B" + id + "/Bench";
                ours("download", local, dir + "/dataB" + id, oursDown[threads]);
                checkLocal(local, "worker B");
                remove(dir + "/B" + id);
                remove(dir + "/dataA" + id);
                remove(dir + "/dataB" + id);
                server.control("POST", "/_test/remove", {{"path", remote}});
            }
            std::printf("run %d of %d done\n", run + 1, o.runs);
            std::fflush(stdout);
        }

        double load[3] = {0, 0, 0};
        check(::getloadavg(load, 3) == 3, "getloadavg");
        const double files = o.shape.fileCount();
        std::printf(
            "\nFirst sync: %d files (%.1f MiB) in %d folders, HTTP on loopback, median of %d run(s)\n",
            o.shape.fileCount(), totalBytes(source) / 1048576.0, o.shape.folders(), o.runs);
        std::printf("%u cores, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0],
                    load[1], load[2]);
        std::printf("%-44s %8s %15s %8s %7s %9s %9s\n", "", "seconds", "(min-max)", "files/s", "x curl",
                    "x saving", "peak MiB");
        auto row = [&](const std::string& what, const Measured& m, double reference, double saving) {
            const double t = median(m.seconds);
            const auto range = std::minmax_element(m.seconds.begin(), m.seconds.end());
            char spread[32];
            std::snprintf(spread, sizeof spread, "(%.2f-%.2f)", *range.first, *range.second);
            std::printf("%-44s %8.2f %15s %8.0f", what.c_str(), t, spread, files / t);
            auto ratio = [&](int width, double to) {
                if (to > 0)
                    std::printf(" %*.2f", width, t / to);
                else
                    std::printf(" %*s", width, "");
            };
            ratio(7, reference);
            ratio(9, saving);
            if (!m.peakKb.empty()) std::printf(" %9.1f", median(m.peakKb) / 1024.0);
            std::printf("\n");
        };
        const double up = median(curlUp.seconds), down = median(curlDown.seconds);
        const double downSaved = median(curlDownSaved.seconds);
        row("upload, curl (folders, then files)", curlUp, 0, 0);
        for (int threads : o.threads)
            row("upload, worker A, maxthreads " + std::to_string(threads), oursUp[threads], up, 0);
        row("download, curl", curlDown, 0, 0);
        row("download, curl saving as ours", curlDownSaved, down, 0);
        for (int threads : o.threads)
            row("download, worker B, maxthreads " + std::to_string(threads), oursDown[threads], down,
                downSaved);
        std::printf(
            "\n\"x saving\": against curl saving as ours. Targets: maxthreads 1 at most 1.5x curl; "
            "maxthreads 5 below 1x curl; downloads at most 1.1x (maxthreads 1) and 0.6x (maxthreads 5) "
            "curl saving as ours\n");
        return 0;
    });
}
