// Ten thousand files dropped into one synced folder, through the running service: the built
// kwsyncservice, in a process of its own with its own program folder, data folder, home and
// temporary folder, syncs one folder with the test server (tests/testserver) over HTTPS on
// loopback. Once it is idle, the files are moved into its folder at once (as a file manager drops
// them) and the server's request log is read as it grows, for the time each file's upload
// arrived. Then curl uploads the same files to the same server, one process for all of them with
// a connection per file (the service keeps one connection per transfer slot).
//
// It prints the files per second from the drop to the last file on the server, and from the first
// upload to the last (the sustained rate: the time before the first upload, the scan's wait and
// the scan, is printed on its own); the rate of the first and of the last thousand uploads (each
// from its first upload to the one a thousand later), which tells whether a file costs more as
// the folder fills; the service's peak memory (its VmHWM); and the load average of the machine
// before and after, since a busy machine slows every figure.
//
//   bench_service [--files N] [--kib N] [--minutes N] [--dir DIR] [--keep]
//
// Defaults: 10,000 files of 4 KiB, given 30 minutes, in a new folder under $TMPDIR (removed at the
// end unless --keep). Targets: at least 400 files/s from the drop, and the last thousand at
// least 0.8x as fast as the first.
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BenchSync.h"
#include "connector/FormEncoding.h"
#include "connector/MwConnector.h"
#include "synccore/Variant.h"
#include "synccore/VariantRow.h"

using namespace bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kUsage =
    "usage: bench_service [--files N] [--kib N] [--minutes N] [--dir DIR] [--keep]\n"
    "\n"
    "Runs the built kwsyncservice against the test server over HTTPS, drops N files into its sync\n"
    "folder and reports files per second from the drop, the first and the last thousand and the\n"
    "service's peak memory, beside curl uploading the same files with a connection per file.\n"
    "\n"
    "  --files N     files dropped into the folder (default 10000, at least 2)\n"
    "  --kib N       size of each file in KiB (default 4)\n"
    "  --minutes N   how long the service may take before the run fails (default 30)\n"
    "  --dir DIR     where the run's work folder is made (default $TMPDIR, else /tmp)\n"
    "  --keep        keep the work folder (the service's logs are in it)\n"
    "  --help        this text\n"
    "\n"
    "Exit codes: 0 measured (targets shown as met or not), 1 the run failed, 2 wrong arguments.\n";

const std::string kUser = "alice";
const std::string kPassword = "secret";
const std::string kRemote = "/alice/Dropped";
const std::string kCurlRemote = "/alice/ByCurl";
const std::string kReadyFile = "ready.txt";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    int files = 10000;
    int kib = 4;
    int minutes = 30;
    std::string dir;
    bool keep = false;
};

int positive(const std::string& option, const std::string& text, int least) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value < least || value > 100000000)
        throw UsageError(option + " takes a whole number of at least " + std::to_string(least) + ", not \"" +
                         text + "\"");
    return static_cast<int>(value);
}

Options parse(int argc, char** argv) {
    Options o;
    try {
        parseOptions(
            argc, argv,
            [&](const std::string& a, const std::function<std::string()>& value) {
                if (a == "--files")
                    o.files = positive(a, value(), 2);
                else if (a == "--kib")
                    o.kib = positive(a, value(), 1);
                else if (a == "--minutes")
                    o.minutes = positive(a, value(), 1);
                else
                    return false;
                return true;
            },
            nullptr, &o.dir, &o.keep);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        throw UsageError(e.what());
    }
    return o;
}

double since(Clock::time_point start, Clock::time_point at) {
    return std::chrono::duration<double>(at - start).count();
}

void writeText(const std::string& path, const std::string& text, mode_t mode) {
    writeBytes(path, text);
    check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The uploads the test server received, from its request log ("REQUEST <n>" entries: see
// tests/testserver/RequestLog.h) read as it grows: the time each file name's first upload was
// seen, and the time of the last request of any kind.
class UploadWatch {
public:
    explicit UploadWatch(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        check(fd_ >= 0, "cannot read " + path);
    }
    ~UploadWatch() { ::close(fd_); }
    UploadWatch(const UploadWatch&) = delete;
    UploadWatch& operator=(const UploadWatch&) = delete;

    void poll() {
        char buf[1 << 16];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) pending_.append(buf, static_cast<std::size_t>(n));
        const Clock::time_point now = Clock::now();
        std::size_t at = 0;
        for (;;) {
            // An entry still being written is left for the next look.
            const std::size_t eol = pending_.find('\n', at);
            if (eol == std::string::npos) break;
            check(pending_.compare(at, 8, "REQUEST ") == 0, "the request log is not as expected");
            const std::size_t length = std::strtoull(pending_.c_str() + at + 8, nullptr, 10);
            if (pending_.size() < eol + 1 + length + 1) break;
            seen(pending_.substr(eol + 1, length), now);
            at = eol + 1 + length + 1;
        }
        pending_.erase(0, at);
    }

    std::size_t files() const { return times_.size(); }
    bool has(const std::string& name) const { return names_.count(name) != 0; }
    // Times of the uploads of new names, in arrival order.
    const std::vector<Clock::time_point>& times() const { return times_; }
    Clock::time_point lastRequest() const { return lastRequest_; }

private:
    void seen(const std::string& entry, Clock::time_point now) {
        lastRequest_ = now;
        if (entry.compare(0, 13, "POST /upload?") != 0) return;
        const std::string marker = "filename=\"";
        const std::size_t from = entry.find(marker);
        if (from == std::string::npos) return;
        const std::size_t to = entry.find('"', from + marker.size());
        if (to == std::string::npos) return;
        if (names_.insert(entry.substr(from + marker.size(), to - from - marker.size())).second)
            times_.push_back(now);
    }

    int fd_;
    std::string pending_;
    std::set<std::string> names_;
    std::vector<Clock::time_point> times_;
    Clock::time_point lastRequest_ = Clock::now();
};

// The service in its process; stopped with the object.
class Service {
public:
    Service(const std::string& program, const std::vector<std::string>& env, const std::string& output)
        : output_(output), pid_(startProcess(program, {}, env, output)) {}
    ~Service() {
        try {
            stop();
        } catch (...) {
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    pid_t pid() const { return pid_; }
    // Throws, with what the service printed, once it has ended.
    void checkRunning() {
        int status = 0;
        if (ended_ || processEnded(pid_, status)) {
            ended_ = true;
            throw std::runtime_error("kwsyncservice ended (exit code " + std::to_string(status) +
                                     "); it printed:\n" + readText(output_));
        }
    }
    // SIGTERM, as systemd stops it; its exit code (0 when it stopped in order).
    int stop() {
        if (ended_) return exit_;
        ::kill(pid_, SIGTERM);
        const Clock::time_point limit = Clock::now() + std::chrono::minutes(2);
        while (!processEnded(pid_, exit_)) {
            if (Clock::now() > limit) {
                ::kill(pid_, SIGKILL);
                exit_ = waitProcess(pid_);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ended_ = true;
        return exit_;
    }

private:
    std::string output_;
    pid_t pid_;
    bool ended_ = false;
    int exit_ = -1;
};

// Files per second over `count` files taking `seconds`.
double rate(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
    return runMain("bench_service", kUsage, [&]() -> int {
        const Options o = parse(argc, argv);
        const std::string base = o.dir.empty() ? tempBase() : o.dir;
        const std::string dir = Poco::TemporaryFile::tempName(base) + "-bench-service";
        const std::string program = dir + "/program", data = dir + "/data", home = dir + "/home",
                          tmp = dir + "/tmp", run = dir + "/run", staging = dir + "/staging",
                          folder = dir + "/Dropped";
        for (const std::string& f : {program, home + "/.config", home + "/.local/share", home + "/.cache",
                                     tmp, run, staging, folder, dir + "/server"})
            Poco::File(f).createDirectories();
        struct Cleanup {
            std::string dir;
            bool keep;
            ~Cleanup() {
                if (keep) return;
                try {
                    Poco::File(dir).remove(true);
                } catch (...) {
                }
            }
        } cleanup{dir, o.keep};
        for (const std::string& f : {program, run}) check(::chmod(f.c_str(), 0700) == 0, "chmod " + f);

        std::printf("load average at the start: %s\n", loadAverage().c_str());
        std::printf("work folder %s\n", dir.c_str());
        std::fflush(stdout);
        TestServer server(DUNMERE_TESTSERVER, dir + "/server", true, kUser + ":" + kPassword);
        for (const std::string& f : {kRemote, kCurlRemote})
            server.control("POST", "/_test/folders", {{"path", f}});

        // The program folder as the README sets one up: the program, its settings (only the
        // user may change them), the CA the server's certificate comes from.
        const std::string service = program + "/kwsyncservice";
        if (::link(DUNMERE_KWSYNCSERVICE, service.c_str()) != 0) {
            Poco::File(DUNMERE_KWSYNCSERVICE).copyTo(service);
            check(::chmod(service.c_str(), 0700) == 0, "chmod " + service);
        }
        writeText(program + "/clientca.pem", readText(server.caFile), 0600);
        // Its own local web service port, since other programs on the machine may hold the usual.
        Brisel::Data::VariantRow settings;
        settings["syncclientlocation"] = Brisel::Data::Variant(data);
        settings["ipcport"] = Brisel::Data::Variant("0");
        check(settings.writeXmlFile(program + "/syncclientconfig.xml"), "cannot write the settings file");
        // Its own home, temporary and runtime folders: nothing of the user's, and no instance
        // lock shared with another service on the machine.
        const std::vector<std::string> env{"HOME=" + home,
                                           "XDG_CONFIG_HOME=" + home + "/.config",
                                           "XDG_DATA_HOME=" + home + "/.local/share",
                                           "XDG_CACHE_HOME=" + home + "/.cache",
                                           "XDG_RUNTIME_DIR=" + run,
                                           "TMPDIR=" + tmp};

        writeText(dir + "/password", kPassword + "\n", 0600);
        const pid_t tool = startProcess(
            DUNMERE_KWSYNCSERVICE_ACCOUNT,
            {"--program-folder", program, "--url", server.url, "--user", kUser, "--password-file",
             dir + "/password", "--server-folder", kRemote, "--local-folder", folder},
            env, dir + "/account.out");
        check(waitProcess(tool) == 0, "kwsyncservice-account failed: " + readText(dir + "/account.out"));

        const std::int64_t size = static_cast<std::int64_t>(o.kib) * 1024;
        std::vector<std::string> names;
        for (int i = 0; i < o.files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%06d.dat", i);
            names.push_back(name);
            writeBytes(staging + "/" + name,
                       noise(static_cast<std::size_t>(size), static_cast<std::uint64_t>(i + 1)));
        }
        // One file is there from the start: its upload shows that the service is up and synced.
        writeBytes(folder + "/" + kReadyFile, "ready\n");

        UploadWatch watch(dir + "/server/requests.log");
        Service running(service, env, dir + "/service.out");
        {
            const Clock::time_point limit = Clock::now() + std::chrono::minutes(5);
            for (;;) {
                watch.poll();
                if (watch.has(kReadyFile) && Clock::now() - watch.lastRequest() > std::chrono::seconds(3))
                    break;
                running.checkRunning();
                check(Clock::now() < limit, "kwsyncservice did not sync its first file within 5 minutes");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        const std::size_t before = watch.files();

        // The drop: every file moved into the folder at once.
        const Clock::time_point drop = Clock::now();
        for (const std::string& name : names)
            check(::rename((staging + "/" + name).c_str(), (folder + "/" + name).c_str()) == 0,
                  "moving " + name);
        const Clock::time_point dropped = Clock::now();

        const Clock::time_point limit = drop + std::chrono::minutes(o.minutes);
        Clock::time_point shown = drop;
        const std::size_t wanted = before + names.size();
        while (watch.files() < wanted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            watch.poll();
            running.checkRunning();
            const Clock::time_point now = Clock::now();
            check(now < limit, "only " + std::to_string(watch.files() - before) + " of " +
                                   std::to_string(names.size()) + " files reached the server within " +
                                   std::to_string(o.minutes) + " minutes");
            if (now - shown > std::chrono::seconds(10)) {
                shown = now;
                std::fprintf(stderr, "  %zu of %zu files on the server after %.0f s\n",
                             watch.files() - before, names.size(), since(drop, now));
            }
        }
        const long peakKb = statusKb(running.pid(), "VmHWM");
        const int exitCode = running.stop();
        check(exitCode == 0, "kwsyncservice ended with exit code " + std::to_string(exitCode) +
                                 " on SIGTERM; it printed:\n" + readText(dir + "/service.out"));

        Tree expected{{kReadyFile, 6}};
        for (const std::string& name : names) expected[name] = size;
        const std::string missing = treeDifference(expected, serverTree(server.controlPort, kRemote));
        check(missing.empty(), "the server's folder is not what was dropped:\n" + missing);

        // ---- curl, the same files, a connection per file ----
        Nimbrel::MwConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", program);
        auto record =
            Nimbrel::makeSAXRecord({{"url", server.url}, {"profile", kUser}, {"password", kPassword}});
        Nimbrel::MwConnector connector(Nimbrel::SAXRecordList{record}, false, "Ostrel");
        check(connector.Authenticate(true, true), "sign-in for curl failed");
        std::string cookie;
        for (const auto& c : connector.getCookies())
            cookie += (cookie.empty() ? "" : "; ") + c.getName() + "=" + c.getValue();
        {
            std::ofstream cfg(dir + "/curl-up.cfg");
            for (std::size_t i = 0; i < names.size(); ++i) {
                cfg << "url = \"" << server.url
                    << "/upload?appname=bench&path=" << Nimbrel::encodeFormValue(kCurlRemote)
                    << "&expandzip=0&date=" << Nimbrel::encodeFormValue("2024-01-01 00:00:00")
                    << "&overwrite=1&filesize=" << size << "&complete=1\"\n"
                    << "form = \"filedata=@" << folder << "/" << names[i] << ";filename=" << names[i]
                    << "\"\n"
                    << "output = \"/dev/null\"\ncookie = \"" << cookie
                    << "\"\nheader = \"Connection: close\"\n"
                    << "cacert = \"" << server.caFile << "\"\n";
                if (i + 1 < names.size()) cfg << "next\n";
            }
            check(static_cast<bool>(cfg), "cannot write the curl configuration");
        }
        const double curlSecs = seconds([&] {
            check(runProcess({"curl", "-s", "-S", "--fail", "-K", dir + "/curl-up.cfg"}) == 0, "curl failed");
        });
        Tree byCurl;
        for (const std::string& name : names) byCurl[name] = size;
        const std::string curlMissing = treeDifference(byCurl, serverTree(server.controlPort, kCurlRemote));
        check(curlMissing.empty(), "curl's uploads are not all on the server:\n" + curlMissing);

        // ---- the figures ----
        const std::vector<Clock::time_point>& times = watch.times();
        const std::size_t first = before, last = times.size() - 1;
        const std::size_t block = std::min<std::size_t>(1000, names.size() / 2);
        const double all = since(drop, times[last]);
        const double firstBlock = since(times[first], times[first + block]);
        const double lastBlock = since(times[last - block], times[last]);
        const double fromDrop = rate(double(names.size()), all);
        // The rate while uploading, without the wait and the scan before the first upload.
        const double sustained = rate(double(last - first), since(times[first], times[last]));
        const double firstRate = rate(double(block), firstBlock);
        const double lastRate = rate(double(block), lastBlock);
        const double curlRate = rate(double(names.size()), curlSecs);
        auto verdict = [](bool met) { return met ? "met" : "NOT met"; };

        std::printf("\nkwsyncservice, %zu files of %d KiB dropped into one folder, HTTPS (%s)\n",
                    names.size(), o.kib, server.url.c_str());
        std::printf("%-44s %9s %10s\n", "", "seconds", "files/s");
        std::printf("%-44s %9.2f\n", "the drop (moving the files in)", since(drop, dropped));
        std::printf("%-44s %9.2f\n", "from the drop to the first upload", since(drop, times[first]));
        std::printf("%-44s %9.2f %10.1f   target >= 400: %s\n", "from the drop to the last upload", all,
                    fromDrop, verdict(fromDrop >= 400));
        std::printf("%-44s %9.2f %10.1f\n", "from the first upload to the last",
                    since(times[first], times[last]), sustained);
        std::printf("%-44s %9.2f %10.1f\n", ("first " + std::to_string(block) + " uploads").c_str(),
                    firstBlock, firstRate);
        std::printf("%-44s %9.2f %10.1f   %.2fx the first, target >= 0.80x: %s\n",
                    ("last " + std::to_string(block) + " uploads").c_str(), lastBlock, lastRate,
                    firstRate > 0 ? lastRate / firstRate : 0.0,
                    verdict(firstRate > 0 && lastRate >= 0.8 * firstRate));
        std::printf("%-44s %9.2f %10.1f   ours from the drop / curl: %.2f\n", "curl, a connection per file",
                    curlSecs, curlRate, curlRate > 0 ? fromDrop / curlRate : 0.0);
        std::printf("peak memory of the service (VmHWM): %.1f MiB\n", double(peakKb) / 1024);
        std::printf("load average at the end: %s\n", loadAverage().c_str());
        return 0;
    });
}
