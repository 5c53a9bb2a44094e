// Uploads and downloads through the connector against curl doing the same transfers to the same
// test server (tests/testserver) on loopback, in the same run: one large file, many small files,
// and files under a bandwidth limit (64 MiB and 256 MiB by default), where the rate achieved is
// compared with the limit, beside curl's --limit-rate. Prints the median time of a few runs, the throughput and the ratio of our throughput to
// each reference's.
//
//   bench_transfers [--big-mib N] [--small-count N] [--small-kib N] [--limit-kib N]
//                   [--limited-mib N] [--runs N] [--dir DIR] [--https] [--keep]
//
// Defaults: a 1024 MiB file, 1000 files of 16 KiB, 3 runs, a limit of 8192 KiB/s over files of
// 64 and 256 MiB (--limited-mib may be given more than once), all in a new folder under $TMPDIR (removed at the end unless --keep).
//
// The references. Our downloads write a temporary file, fsync it, rename it to the target name and
// fsync the folder, so that a crash never leaves a damaged file there; curl writes in place and
// does not. "saving as ours" runs curl with a preloaded shim (curl_fsync.c) that makes it save
// each file in that same way as it closes the file: the same work at the same moments. Our calls open
// a connection each (one TLS session resumed from the last over https), as the program does;
// curl runs once for all small files, over one kept-alive connection ("one connection") or with a
// new connection for each file ("a connection per file": "Connection: close", and over https curl
// resumes its TLS session as we do) - the latter makes the same transfers.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "BenchSupport.h"
#include "connector/BandwidthLimiter.h"
#include "connector/FormEncoding.h"
#include "connector/MwConnector.h"

using namespace bench;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kPiece = 20 * kMiB;  // what the sync worker and the browser use

const char* const kUsage =
    "usage: bench_transfers [--big-mib N] [--small-count N] [--small-kib N] [--limit-kib N]\n"
    "                       [--limited-mib N] [--runs N] [--dir DIR] [--https] [--keep]\n"
    "Uploads and downloads a large file, many small files and a file under a bandwidth limit\n"
    "through the connector and through curl against the test server. Defaults: a 1024 MiB file,\n"
    "1000 files of 16 KiB, a limit of 8192 KiB/s over files of 64 and 256 MiB (--limited-mib\n"
    "may be given more than once), 3 runs, in a new folder\n"
    "under DIR (default $TMPDIR), removed at the end unless --keep; --https for TLS.\n";

struct Options {
    std::int64_t bigMiB = 1024;
    int smallCount = 1000;
    std::int64_t smallKiB = 16;
    std::int64_t limitKiB = 8192;
    std::vector<std::int64_t> limitedMiB{64, 256};
    std::string dir;
    bool https = false;
    bool keep = false;
    int runs = 3;
};

void writeNoise(const std::string& path, std::int64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(static_cast<std::size_t>(4 * kMiB / 8));
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::int64_t done = 0; done < size;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const std::int64_t n = std::min<std::int64_t>(size - done, 4 * kMiB);
        out.write(reinterpret_cast<const char*>(block.data()), n);
        done += n;
    }
    check(static_cast<bool>(out), "cannot write " + path);
}

// One comparison: our transfer and each reference, `runs` times each in turn, each run starting
// with the page cache written out; `after` runs after every transfer (checks, clean-up).
struct Reference {
    std::string label;
    std::function<void()> run;
};

struct Comparison {
    std::string what;
    double bytes = 0;
    std::function<void()> ours;
    std::vector<Reference> references;
    std::function<void()> after;
};

void compare(const Comparison& c, int runs) {
    std::vector<double> ours;
    std::vector<std::vector<double>> refs(c.references.size());
    for (int i = 0; i < runs; ++i) {
        ::sync();
        ours.push_back(seconds(c.ours));
        if (c.after) c.after();
        for (std::size_t r = 0; r < refs.size(); ++r) {
            ::sync();
            refs[r].push_back(seconds(c.references[r].run));
            if (c.after) c.after();
        }
    }
    const double o = median(ours);
    std::printf("%-50s %8.2f %9.1f\n", (c.what + ", ours").c_str(), o, c.bytes / o / kMiB);
    for (std::size_t r = 0; r < refs.size(); ++r) {
        const double k = median(refs[r]);
        std::printf("  %-48s %8.2f %9.1f %8.2f\n", c.references[r].label.c_str(), k, c.bytes / k / kMiB, k / o);
    }
    std::fflush(stdout);
}

Options parse(int argc, char** argv) {
    Options o;
    bool limitedGiven = false;
    parseOptions(
        argc, argv,
        [&](const std::string& a, const std::function<std::string()>& value) {
            if (a == "--big-mib") o.bigMiB = numberOption(a, value());
            else if (a == "--small-count") o.smallCount = static_cast<int>(numberOption(a, value()));
            else if (a == "--small-kib") o.smallKiB = numberOption(a, value());
            else if (a == "--limit-kib") o.limitKiB = numberOption(a, value());
            else if (a == "--limited-mib") {
                if (!limitedGiven) o.limitedMiB.clear();
                limitedGiven = true;
                o.limitedMiB.push_back(numberOption(a, value()));
            }
            else if (a == "--https") o.https = true;
            else return false;
            return true;
        },
        &o.runs, &o.dir, &o.keep);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Nimbrel::BandwidthLimiter::InstanceShutdown limiterShutdown;
    return runMain("bench_transfers", kUsage, [&]() -> int {
        const Options o = parse(argc, argv);
        const std::string base = o.dir.empty() ? Poco::Path::temp() : o.dir;
        const std::string dir = Poco::TemporaryFile::tempName(base) + "-bench-transfers";
        Poco::File(dir + "/small").createDirectories();
        Poco::File(dir + "/down-ours").createDirectories();
        Poco::File(dir + "/down-curl").createDirectories();
        struct Cleanup {
            std::string dir;
            bool keep;
            ~Cleanup() {
                if (!keep) Poco::File(dir).remove(true);
            }
        } cleanup{dir, o.keep};

        TestServer server(DUNMERE_TESTSERVER, dir + "/server", o.https);
        std::vector<std::string> curlTls;
        if (o.https) {
            Poco::File(dir + "/tls").createDirectories();
            Poco::File(server.caFile).copyTo(dir + "/tls/clientca.pem");
            Nimbrel::MwConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", dir + "/tls");
            curlTls = {"--cacert", server.caFile};
        }
        auto record = Nimbrel::makeSAXRecord({{"url", server.url}, {"profile", "alice"}, {"password", "secret"}});
        Nimbrel::MwConnector connector(Nimbrel::SAXRecordList{record}, false, "Ostrel");
        check(connector.Authenticate(true, true), "sign-in failed");
        std::string cookie;
        for (const auto& c : connector.getCookies()) cookie += (cookie.empty() ? "" : "; ") + c.getName() + "=" + c.getValue();

        auto curl = [&](std::vector<std::string> args) {
            std::vector<std::string> argv{"curl", "-s", "-S", "--fail"};
            argv.insert(argv.end(), curlTls.begin(), curlTls.end());
            argv.insert(argv.end(), args.begin(), args.end());
            check(runProcess(argv) == 0, "curl failed");
        };
        // The server wants the file's time with every upload; ours send the file's own, in UTC.
        auto uploadUrl = [&](const std::string& folder, std::int64_t size) {
            return server.url + "/upload?appname=bench&path=" + Nimbrel::encodeFormValue(folder) +
                   "&expandzip=0&date=" + Nimbrel::encodeFormValue("2024-01-01 00:00:00") +
                   "&overwrite=1&filesize=" + std::to_string(size) + "&complete=1";
        };
        auto downloadUrl = [&](const std::string& path, const std::string& name) {
            return server.url + "/core/downloadfile?filepath=" + Nimbrel::encodeFormValue(path) +
                   "&filename=" + Nimbrel::encodeFormValue(name);
        };

        std::printf("generating test data in %s ...\n", dir.c_str());
        const std::int64_t bigSize = o.bigMiB * kMiB;
        const std::string big = dir + "/big.bin";
        writeNoise(big, bigSize, 1);
        const std::int64_t smallSize = o.smallKiB * 1024;
        std::vector<std::string> smallNames;
        for (int i = 0; i < o.smallCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "s%05d.bin", i);
            smallNames.push_back(name);
            writeNoise(dir + "/small/" + name, smallSize, static_cast<std::uint64_t>(i + 10));
        }
        for (const char* folder : {"/alice/big", "/alice/small", "/alice/limited"})
            server.control("POST", "/_test/folders", {{"path", folder}});

        std::printf("\n%s, server %s, median of %d runs, times in seconds\n", o.https ? "HTTPS" : "HTTP",
                    server.url.c_str(), o.runs);
        std::printf("%-50s %8s %9s %8s\n", "transfer / reference", "seconds", "MiB/s", "ours/ref");
        std::string error;
        auto removeRemote = [&](const std::string& path) { server.control("POST", "/_test/remove", {{"path", path}}); };
        auto removeLocal = [&](const std::string& path) {
            Poco::File f(path);
            if (f.exists()) f.remove(true);
        };
        // `eachConnection`: every transfer on a new connection (the server closes after its reply).
        auto curlConfig = [&](const std::string& path, const std::vector<std::string>& blocks, bool eachConnection) {
            std::ofstream cfg(path);
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                cfg << blocks[i] << "cookie = \"" << cookie << "\"\n";
                if (eachConnection) cfg << "header = \"Connection: close\"\n";
                if (o.https) cfg << "cacert = \"" << server.caFile << "\"\n";
                if (i + 1 < blocks.size()) cfg << "next\n";
            }
        };
        // curl saving what it writes into `folder` as ours does (temporary file, fsync, rename, fsync
        // of the folder).
        auto curlFsyncing = [&](const std::string& folder, std::vector<std::string> args) {
            std::vector<std::string> argv{"curl", "-s", "-S", "--fail"};
            argv.insert(argv.end(), curlTls.begin(), curlTls.end());
            argv.insert(argv.end(), args.begin(), args.end());
            check(runProcess(argv, {std::string("LD_PRELOAD=") + DUNMERE_CURL_FSYNC, "DUNMERE_FSYNC_FOLDER=" + folder}) ==
                      0,
                  "curl failed");
        };

        // ---- one large file ----
        const std::string bigWhat = std::to_string(o.bigMiB) + " MiB";
        Comparison upPieces{"upload " + bigWhat + " (20 MiB pieces)", double(bigSize), {}, {}, {}};
        upPieces.ours = [&] {
            check(connector.chunkedUploadFile("/alice/big", big, error, nullptr, "bench", kPiece), "upload: " + error);
            check(server.remoteSize("/alice/big/big.bin") == bigSize, "uploaded size");
        };
        upPieces.references.push_back({"curl, one request", [&] {
            curl({"-o", "/dev/null", "-b", cookie, "-H", "Expect:", "-F", "filedata=@" + big + ";filename=big.bin",
                  uploadUrl("/alice/big", bigSize)});
            check(server.remoteSize("/alice/big/big.bin") == bigSize, "curl uploaded size");
        }});
        upPieces.after = [&] { removeRemote("/alice/big/big.bin"); };
        compare(upPieces, o.runs);
        Comparison upSingle = upPieces;
        upSingle.what = "upload " + bigWhat + " (one request)";
        upSingle.ours = [&] {
            check(connector.uploadFile("/alice/big", big, error, "bench"), "upload: " + error);
            check(server.remoteSize("/alice/big/big.bin") == bigSize, "uploaded size");
        };
        compare(upSingle, o.runs);

        check(connector.uploadFile("/alice/big", big, error, "bench"), "upload: " + error);
        Comparison down{"download " + bigWhat, double(bigSize), {}, {}, {}};
        down.ours = [&] {
            check(connector.downloadFile("/alice/big/big.bin", "big.bin", dir + "/down-ours/big.bin", error, "bench"),
                  "download: " + error);
        };
        const std::vector<std::string> bigDownload{"-o", dir + "/down-curl/big.bin", "-b", cookie,
                                                   downloadUrl("/alice/big/big.bin", "big.bin")};
        down.references.push_back({"curl", [&] { curl(bigDownload); }});
        down.references.push_back({"curl, saving as ours", [&] { curlFsyncing(dir + "/down-curl", bigDownload); }});
        // The bytes are checked outside the timed transfer, as for curl.
        down.after = [&] {
            const std::string oursFile = dir + "/down-ours/big.bin";
            check(!Poco::File(oursFile).exists() || sameFiles(big, oursFile),
                  "our download differs from the file");
            check(!Poco::File(dir + "/down-curl/big.bin").exists() || sameFiles(big, dir + "/down-curl/big.bin"),
                  "curl's download differs from the file");
            removeLocal(dir + "/down-ours/big.bin");
            removeLocal(dir + "/down-curl/big.bin");
        };
        compare(down, o.runs);

        // ---- many small files ----
        const double smallBytes = double(smallSize) * o.smallCount;
        const std::string smallWhat = std::to_string(o.smallCount) + " x " + std::to_string(o.smallKiB) + " KiB";
        {
            // One curl process for all of them, as a user would script it.
            std::vector<std::string> up, dl;
            for (const auto& n : smallNames) {
                up.push_back("url = \"" + uploadUrl("/alice/small", smallSize) + "\"\nform = \"filedata=@" + dir +
                             "/small/" + n + ";filename=" + n + "\"\noutput = \"/dev/null\"\n");
                dl.push_back("url = \"" + downloadUrl("/alice/small/" + n, n) + "\"\noutput = \"" + dir +
                             "/down-curl/" + n + "\"\n");
            }
            curlConfig(dir + "/curl-up.cfg", up, false);
            curlConfig(dir + "/curl-up-each.cfg", up, true);
            curlConfig(dir + "/curl-down.cfg", dl, false);
            curlConfig(dir + "/curl-down-each.cfg", dl, true);
        }
        Comparison smallUp{"upload " + smallWhat, smallBytes, {}, {}, {}};
        smallUp.ours = [&] {
            for (const auto& n : smallNames)
                check(connector.uploadFile("/alice/small", dir + "/small/" + n, error, "bench"), "upload: " + error);
        };
        for (const auto& [label, config] : {std::pair<std::string, std::string>{"curl, one connection", "curl-up.cfg"},
                                            {"curl, a connection per file", "curl-up-each.cfg"}}) {
            smallUp.references.push_back({label, [&, config = config] {
                curl({"-K", dir + "/" + config});
                check(server.remoteSize("/alice/small/" + smallNames.back()) == smallSize, "curl small upload");
            }});
        }
        smallUp.after = [&] {
            removeRemote("/alice/small");
            server.control("POST", "/_test/folders", {{"path", "/alice/small"}});
        };
        compare(smallUp, o.runs);

        for (const auto& n : smallNames)
            check(connector.uploadFile("/alice/small", dir + "/small/" + n, error, "bench"), "upload: " + error);
        Comparison smallDown{"download " + smallWhat, smallBytes, {}, {}, {}};
        smallDown.ours = [&] {
            for (const auto& n : smallNames)
                check(connector.downloadFile("/alice/small/" + n, n, dir + "/down-ours/" + n, error, "bench"),
                      "download: " + error);
        };
        smallDown.references = {
            {"curl, one connection", [&] { curl({"-K", dir + "/curl-down.cfg"}); }},
            {"curl, a connection per file", [&] { curl({"-K", dir + "/curl-down-each.cfg"}); }},
            {"curl, one connection, saving as ours",
             [&] { curlFsyncing(dir + "/down-curl", {"-K", dir + "/curl-down.cfg"}); }},
            {"curl, a connection per file, saving as ours",
             [&] { curlFsyncing(dir + "/down-curl", {"-K", dir + "/curl-down-each.cfg"}); }},
        };
        smallDown.after = [&] {
            for (const auto& n : {smallNames.front(), smallNames.back()}) {
                if (Poco::File(dir + "/down-ours/" + n).exists())
                    check(sameFiles(dir + "/small/" + n, dir + "/down-ours/" + n), "our small download differs");
                if (Poco::File(dir + "/down-curl/" + n).exists())
                    check(sameFiles(dir + "/small/" + n, dir + "/down-curl/" + n), "curl's small download differs");
            }
            removeLocal(dir + "/down-ours");
            removeLocal(dir + "/down-curl");
            Poco::File(dir + "/down-ours").createDirectories();
            Poco::File(dir + "/down-curl").createDirectories();
        };
        compare(smallDown, o.runs);

        // ---- under a bandwidth limit ----
        // The rate is the file's size over the whole transfer's time, so that a limiter that
        // lets a burst through at the start shows up as an error in per cent of the limit.
        const double limit = double(o.limitKiB) * 1024;
        Nimbrel::BandwidthLimiter& limiter = Nimbrel::BandwidthLimiter::getInstance();
        limiter.initBWLimiter(1, o.limitKiB, o.limitKiB);
        const std::string rateArg = std::to_string(static_cast<long long>(limit));
        for (const std::int64_t mib : o.limitedMiB) {
            const std::int64_t limitedSize = mib * kMiB;
            const std::string name = "limited-" + std::to_string(mib) + ".bin";
            const std::string limited = dir + "/" + name;
            writeNoise(limited, limitedSize, 2);
            std::printf("\nlimit %lld KiB/s (%.2f MiB/s), %lld MiB:\n", static_cast<long long>(o.limitKiB),
                        limit / kMiB, static_cast<long long>(mib));
            auto report = [&](const char* what, double secs, const char* curlWhat, double curlSecs) {
                const double rate = double(limitedSize) / secs;
                const double curlRate = double(limitedSize) / curlSecs;
                std::printf("%-34s %7.2f s %8.2f MiB/s  %+6.2f%% of the limit   (%s: %+6.2f%%)\n", what, secs,
                            rate / kMiB, (rate / limit - 1) * 100, curlWhat, (curlRate / limit - 1) * 100);
                std::fflush(stdout);
            };
            const double limitedUp = seconds([&] {
                check(connector.chunkedUploadFile("/alice/limited", limited, error, nullptr, "bench", kPiece),
                      "limited upload: " + error);
            });
            const double curlLimitedUp = seconds([&] {
                curl({"-o", "/dev/null", "-b", cookie, "-H", "Expect:", "--limit-rate", rateArg, "-F",
                      "filedata=@" + limited + ";filename=curl-" + name, uploadUrl("/alice/limited", limitedSize)});
            });
            report("limited upload, 20 MiB pieces", limitedUp, "curl --limit-rate", curlLimitedUp);
            const std::string ours = dir + "/down-ours/" + name;
            const double limitedDown = seconds([&] {
                check(connector.downloadFile("/alice/limited/" + name, name, ours, error, "bench"),
                      "limited download: " + error);
            });
            const double curlLimitedDown = seconds([&] {
                curl({"-o", dir + "/down-curl/" + name, "-b", cookie, "--limit-rate", rateArg,
                      downloadUrl("/alice/limited/" + name, name)});
            });
            report("limited download", limitedDown, "curl --limit-rate", curlLimitedDown);
            check(sameFiles(limited, ours), "our limited download differs");
            removeLocal(limited);
            removeLocal(ours);
            removeLocal(dir + "/down-curl/" + name);
            removeRemote("/alice/limited/" + name);
            removeRemote("/alice/limited/curl-" + name);
        }
        limiter.shutdown();
        return 0;
    });
}
