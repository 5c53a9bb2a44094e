// Downloads through the test server: byte-identical round trips, ranges, redirects, and that a
// transfer that breaks never leaves a damaged file under the target name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <Poco/File.h>
#include <Poco/Message.h>

#include "TransferTestSupport.h"
#include "connector/AtomicFileStream.h"
#include "platform/AtomicFile.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Platform::FileSync;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Names in `dir` other than `keep`: temporary files left behind would show up here.
std::vector<std::string> leftovers(const std::string& dir, const std::string& keep) {
    std::vector<std::string> names, out;
    Poco::File(dir).list(names);
    for (const auto& n : names)
        if (n != keep && n != "up") out.push_back(n);
    return out;
}

// Stands in for the sync calls of every file writer while it lives: records each call with the
// thread that made it, and makes the first call of one of the given kinds fail with EIO (the
// others go to the system).
class SyncCalls {
public:
    struct Call {
        FileSync kind;
        std::thread::id thread;
        bool failed;
    };

    explicit SyncCalls(std::vector<FileSync> failFirstOf = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        failing_ = std::move(failFirstOf);
        previous_ = Platform::setFileSyncCall(&SyncCalls::call);
    }
    ~SyncCalls() { Platform::setFileSyncCall(previous_); }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static int call(int fd, FileSync kind) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool fail = std::find(failing_.begin(), failing_.end(), kind) != failing_.end();
            calls_.push_back({kind, std::this_thread::get_id(), fail});
            if (fail) {
                failing_.clear();
                errno = EIO;
                return -1;
            }
        }
        return Platform::systemFileSync(fd, kind);
    }

    static std::mutex mutex_;
    static std::vector<Call> calls_;
    static std::vector<FileSync> failing_;
    Platform::FileSyncCall previous_ = nullptr;
};

std::mutex SyncCalls::mutex_;
std::vector<SyncCalls::Call> SyncCalls::calls_;
std::vector<FileSync> SyncCalls::failing_;

// Large enough that a data sync is due on the way, whatever the timing of the steps.
const std::size_t kLargeFile = Platform::kDataSyncStep + 2 * Platform::kWritebackStep + 12345;

}  // namespace

TEST(Download, RoundTripsByteIdentical) {
    TransferFixture f;
    f.server.setTransferOptions({{"memorylimit", std::to_string(kMiB)}});
    const std::size_t sizes[] = {0, 1, 262144, 262145, 3 * kMiB + 7};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = noise(size, static_cast<std::uint32_t>(size + 3));
        const std::string name = "f" + std::to_string(size);
        // Put it there by uploading, so that the large one is served from the server's disk.
        makeDirs(f.local / "up");
        writeFile(f.local / ("up/" + name), data);
        std::string error;
        ASSERT_TRUE(f.connector->chunkedUploadFile("/alice", f.local / ("up/" + name), error, nullptr, "sync",
                                                   static_cast<std::int64_t>(kMiB)));
        std::int64_t announced = -2;
        MwConnector::SizeCallback sizeCb = [&](std::int64_t n) { announced = n; };
        unsigned int status = 0;
        const std::string target = f.local / name;
        ASSERT_TRUE(f.connector->downloadFile("/alice/" + name, name, target, error, "sync", nullptr, -1, -1, &status,
                                              &sizeCb))
            << error;
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(status, 200u);
        EXPECT_EQ(announced, static_cast<std::int64_t>(size));
    }
    EXPECT_EQ(f.connector->getDownloadedBytes(), 1u + 262144u + 262145u + 3 * kMiB + 7);
    auto reqs = f.server.requests("/core/downloadfile");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].uri, "/core/downloadfile?filepath=%2Falice%2Ff0&filename=f0&app=sync&redirect=1");
    EXPECT_FALSE(reqs[0].hasHeader("Range"));
    // A file that is already there is replaced, keeping its permission bits.
    const std::string target = f.local / "f1";
    ::chmod(target.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(f.connector->downloadFile("/alice/f0", "f0", target, error, ""));
    EXPECT_EQ(readFile(target), "");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(f.server.requests("/core/downloadfile").back().uri,
              "/core/downloadfile?filepath=%2Falice%2Ff0&filename=f0&redirect=1");
}

TEST(Download, Ranges) {
    TransferFixture f;
    const std::string data = noise(5000, 9);
    f.server.putFile("/alice/r.bin", data);
    const std::string target = f.local / "r.bin";
    std::string error;

    // Resume: bytes from 1000 on are written from byte 1000 of the existing file on.
    writeFile(target, data.substr(0, 1000) + "stale tail that is overwritten");
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, 1000, -1));
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(f.server.requests("/core/downloadfile").back().header("Range"), "bytes=1000-");

    // A closed range patches that part of the file and keeps the rest.
    writeFile(target, std::string(5000, 'z'));
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, 100, 199));
    EXPECT_EQ(readFile(target), std::string(100, 'z') + data.substr(100, 100) + std::string(4800, 'z'));
    EXPECT_EQ(f.server.requests("/core/downloadfile").back().header("Range"), "bytes=100-199");

    // No start: the last bytes, written from the start of a new file.
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, -1, 499));
    EXPECT_EQ(readFile(target), data.substr(5000 - 499));
    EXPECT_EQ(f.server.requests("/core/downloadfile").back().header("Range"), "bytes=-499");

    // A server that ignores the range answers 200 with the whole file: written from the start.
    f.server.setTransferOptions({{"redirect", "http://127.0.0.1:" + std::to_string(f.server.port())}});
    writeFile(target, "x");
    f.server.scriptFailure({"/storage/download", "status", 200, data});
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, 3000, -1));
    EXPECT_EQ(readFile(target), data);

    // A range outside the file is an error and changes nothing.
    f.server.setTransferOptions({{"redirect", ""}});
    writeFile(target, "keep");
    EXPECT_FALSE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, 9000, -1));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    EXPECT_EQ(readFile(target), "keep");
}

TEST(Download, ABrokenTransferLeavesTheOldFile) {
    TransferFixture f;
    const std::string data = noise(3 * kMiB, 4);
    f.server.putFile("/alice/big.bin", data);
    const std::string target = f.local / "big.bin";
    struct Case {
        TestServer::Failure failure;
        std::string error;
        bool prefix;
    };
    const Case cases[] = {
        {{"/core/downloadfile", "short"}, "Download failed", false},
        {{"/core/downloadfile", "drop"}, "Failed: ", true},
        {{"/core/downloadfile", "status", 500, "<html>error page</html>"}, "Failed: Bad HTTP Status for Download File",
         false},
        {{"/core/downloadfile", "status", 401, ""},
         "Failed: Got Server Unauthorized Error. No Authentication to Download File", false},
        {{"/core/downloadfile", "status", 403, "No access to big.bin"}, "No access to big.bin", false},
        {{"/core/downloadfile", "status", 403, ""}, "Failed: File Access Forbidden.", false},
        {{"/core/downloadfile", "status", 302, "moved, but where?"}, "Failed: Bad HTTP Status for Download File", false},
        // A part of a file to a request for the whole: which part is unknown.
        {{"/core/downloadfile", "status", 206, "a piece"}, "Failed: Bad HTTP Status for Download File", false},
    };
    for (const auto& k : cases) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(k.failure.action + " " + std::to_string(k.failure.status) + (existing ? " over a file" : ""));
            if (existing)
                writeFile(target, "the old file");
            else
                Poco::File(target).remove();
            f.server.scriptFailure(k.failure);
            std::string error;
            EXPECT_FALSE(f.connector->downloadFile("/alice/big.bin", "big.bin", target, error, "sync"));
            // Only the lost session is one a new sign-in may mend.
            EXPECT_EQ(f.connector->takeSessionLost(), k.failure.action == "status" && k.failure.status == 401);
            if (k.prefix)
                EXPECT_THAT(error, StartsWith(k.error));
            else
                EXPECT_EQ(error, k.error);
            if (existing)
                EXPECT_EQ(readFile(target), "the old file");
            else
                EXPECT_FALSE(fileExists(target));
            EXPECT_TRUE(leftovers(f.local.path(), "big.bin").empty());
        }
    }

    // Cancelled: the same. (A flag that is set stops the copy at its first block.)
    writeFile(target, "the old file");
    std::atomic<bool> cancel{true};
    std::string error;
    EXPECT_FALSE(f.connector->downloadFile("/alice/big.bin", "big.bin", target, error, "sync", &cancel));
    EXPECT_EQ(error, "Canceled by user");
    EXPECT_EQ(readFile(target), "the old file");
    EXPECT_TRUE(leftovers(f.local.path(), "big.bin").empty());

    // A missing file on the server, and a target folder that does not exist.
    EXPECT_FALSE(f.connector->downloadFile("/alice/none", "none", target, error, "sync"));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    EXPECT_FALSE(f.connector->downloadFile("/alice/big.bin", "big.bin", f.local / "no/such/dir/x", error, "sync"));
    EXPECT_EQ(error, "Failed: Unable to create local file for writing");
}

// A refusal's text is the user's error message as sent, but reaches the log through the
// redaction helper.
TEST(Download, ARefusalIsLoggedWithoutItsSecrets) {
    TransferFixture f;
    f.server.putFile("/alice/r.bin", "data");
    const std::string reply = "<error><message>No access</message><token>tok-secret</token></error>";
    f.server.scriptFailure({"/core/downloadfile", "status", 403, reply});
    LogCapture log;
    std::string error;
    EXPECT_FALSE(f.connector->downloadFile("/alice/r.bin", "r.bin", f.local / "r.bin", error, "sync"));
    EXPECT_EQ(error, reply);
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR,
                             "Forbidden Access: <error><message>No access</message><token>***</token>"))
        << log.text();
    EXPECT_FALSE(log.contains("tok-secret"));
}

TEST(Download, Redirects) {
    TransferFixture f;
    const std::string data = noise(300000, 5);
    f.server.putFile("/alice/r.bin", data);
    const std::string target = f.local / "r.bin";
    const std::string port = std::to_string(f.server.port());
    std::string error;
    unsigned int status = 0;

    // The same host: the session headers go along.
    f.server.setTransferOptions({{"redirect", "http://127.0.0.1:" + port}});
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, -1, -1, &status))
        << error;
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(status, 302u);
    auto storage = f.server.requests("/storage/download");
    ASSERT_EQ(storage.size(), 1u);
    EXPECT_THAT(storage[0].header("Cookie"), HasSubstr("tsid="));
    EXPECT_TRUE(storage[0].hasHeader("Device-Info"));

    // Another host (by name) gets neither cookies nor the device description; ranges go along.
    f.server.setTransferOptions({{"redirect", "http://localhost:" + port}});
    Poco::File(target).remove();
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync", nullptr, -1, 99)) << error;
    EXPECT_EQ(readFile(target), data.substr(data.size() - 99));
    storage = f.server.requests("/storage/download");
    ASSERT_EQ(storage.size(), 2u);
    EXPECT_FALSE(storage[1].hasHeader("Cookie"));
    EXPECT_FALSE(storage[1].hasHeader("Device-Info"));
    EXPECT_EQ(storage[1].header("User-Agent"), "Ostrel");
    EXPECT_EQ(storage[1].header("Range"), "bytes=-99");

    // A relative location is on the server itself.
    f.server.setTransferOptions({{"redirect", ""}});
    Poco::File(target).remove();
    f.server.scriptFailure({"/core/downloadfile", "redirect", 0, "/core/downloadfile?filepath=%2Falice%2Fr.bin"});
    ASSERT_TRUE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync")) << error;
    EXPECT_EQ(readFile(target), data);
    EXPECT_THAT(f.server.requests("/core/downloadfile").back().header("Cookie"), HasSubstr("tsid="));
    f.server.setTransferOptions({{"redirect", "http://localhost:" + port}});

    // The redirected reply is judged like the first: an error page is never saved.
    writeFile(target, "old");
    f.server.scriptFailure({"/storage/download", "status", 404, "<html>not here</html>"});
    EXPECT_FALSE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync"));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    // Only one redirect is followed.
    f.server.scriptFailure({"/storage/download", "redirect", 0, "http://127.0.0.1:" + port + "/storage/download"});
    EXPECT_FALSE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync"));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    // Only http and https are followed.
    f.server.scriptFailure({"/core/downloadfile", "redirect", 0, "file:///etc/passwd"});
    EXPECT_FALSE(f.connector->downloadFile("/alice/r.bin", "r.bin", target, error, "sync"));
    EXPECT_EQ(readFile(target), "old");
}

TEST(Download, RedirectFromHttpsToPlainHttpIsRefused) {
    TestServer::Options options;
    options.https = true;
    TransferFixture f(options);
    f.server.putFile("/alice/s.bin", "secret bytes");
    const std::string target = f.local / "s.bin";
    std::string error;
    ASSERT_TRUE(f.connector->downloadFile("/alice/s.bin", "s.bin", target, error, "sync")) << error;
    EXPECT_EQ(readFile(target), "secret bytes");

    // To the same server over https: followed.
    f.server.setTransferOptions({{"redirect", "https://localhost:" + std::to_string(f.server.port())}});
    Poco::File(target).remove();
    ASSERT_TRUE(f.connector->downloadFile("/alice/s.bin", "s.bin", target, error, "sync")) << error;
    EXPECT_EQ(readFile(target), "secret bytes");
    EXPECT_THAT(f.server.requests("/storage/download").back().header("Cookie"), HasSubstr("tsid="));

    // Down to plain http: refused before anything is sent.
    f.server.setTransferOptions({{"redirect", "http://127.0.0.1:" + std::to_string(f.server.controlPort())}});
    writeFile(target, "old");
    EXPECT_FALSE(f.connector->downloadFile("/alice/s.bin", "s.bin", target, error, "sync"));
    EXPECT_EQ(error, "Failed: Download redirected from https to an insecure location");
    EXPECT_EQ(readFile(target), "old");
}

TEST(Download, ReplyWithoutLength) {
    TransferFixture f;
    const std::string data = noise(700000, 6);
    f.server.putFile("/alice/c.bin", data);
    f.server.setTransferOptions({{"chunked", "1"}});
    const std::string target = f.local / "c.bin";
    std::string error;
    ASSERT_TRUE(f.connector->downloadFile("/alice/c.bin", "c.bin", target, error, "sync")) << error;
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(error, "");

    // A chunked reply whose connection closes in the middle of a chunk is a broken download, not
    // a shorter file.
    for (bool anyPath : {false, true}) {
        SCOPED_TRACE(anyPath ? "downloadToFile" : "downloadFile");
        writeFile(target, "the old file");
        f.server.scriptFailure({"/core/downloadfile", "short"});
        EXPECT_FALSE(anyPath ? f.connector->downloadToFile("/core/downloadfile?filepath=%2Falice%2Fc.bin", target, error)
                             : f.connector->downloadFile("/alice/c.bin", "c.bin", target, error, "sync"));
        EXPECT_EQ(error, "Download failed");
        EXPECT_EQ(readFile(target), "the old file");
        EXPECT_TRUE(leftovers(f.local.path(), "c.bin").empty());
    }

    // Under a download limit such a reply is saved without limiting, with a note.
    Nimbrel::BandwidthLimiter limiter(std::make_shared<SteppingClock>());
    limiter.initBWLimiter(1, -1, 1);
    f.connector->setBandwidthLimiter(&limiter);
    Poco::File(target).remove();
    ASSERT_TRUE(f.connector->downloadFile("/alice/c.bin", "c.bin", target, error, "sync")) << error;
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(error, "Bandwidth limits not used, since content length not present in HTTP response header");

}

TEST(Download, UnderABandwidthLimit) {
    TransferFixture f;
    Nimbrel::BandwidthLimiter limiter(std::make_shared<FastClock>(200));
    limiter.initBWLimiter(1, -1, 64);
    f.connector->setBandwidthLimiter(&limiter);
    const std::string data = noise(300 * 1024 + 5, 8);
    f.server.putFile("/alice/l.bin", data);
    const std::string target = f.local / "l.bin";
    std::string error;
    ASSERT_TRUE(f.connector->downloadFile("/alice/l.bin", "l.bin", target, error, "sync")) << error;
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(error, "");

    // A short reply fails at once instead of carrying on with the next grant.
    writeFile(target, "old");
    f.server.scriptFailure({"/core/downloadfile", "short"});
    EXPECT_FALSE(f.connector->downloadFile("/alice/l.bin", "l.bin", target, error, "sync"));
    EXPECT_EQ(error, "Download failed");
    EXPECT_EQ(readFile(target), "old");
    EXPECT_TRUE(leftovers(f.local.path(), "l.bin").empty());

    // A limit of 0 reads nothing; the cancel flag still ends the download, and the old file stays.
    limiter.setMaxBWLimitForDownload(0);
    limiter.resetDownloadWindow();
    std::atomic<bool> cancel{false};
    const std::uint64_t before = f.connector->getDownloadedBytes();
    auto paused = std::async(std::launch::async, [&] {
        return f.connector->downloadFile("/alice/l.bin", "l.bin", target, error, "sync", &cancel);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(f.connector->getDownloadedBytes(), before);
    cancel = true;
    EXPECT_FALSE(paused.get());
    EXPECT_EQ(error, "Canceled by user");
    EXPECT_EQ(readFile(target), "old");
    EXPECT_TRUE(leftovers(f.local.path(), "l.bin").empty());
    limiter.shutdown();
}

TEST(Download, DownloadToFileAndRefusals) {
    TransferFixture f;
    f.server.putFile("/alice/p.png", "picture");
    std::string error;
    ASSERT_TRUE(f.connector->downloadToFile("/core/downloadfile?filepath=%2Falice%2Fp.png&filename=p.png",
                                            f.local / "p.png", error))
        << error;
    EXPECT_EQ(readFile(f.local / "p.png"), "picture");
    EXPECT_FALSE(f.connector->downloadToFile("/core/downloadfile?filepath=%2Falice%2Fnone", f.local / "n", error));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    EXPECT_FALSE(fileExists(f.local / "n"));

    auto anonymous = makeConnector(accountRecords(f.server, "alice"));
    EXPECT_FALSE(anonymous->downloadFile("/alice/p.png", "p.png", f.local / "q", error, "sync"));
    EXPECT_EQ(error, "Failed: No Authentication to Download File");
    EXPECT_FALSE(anonymous->downloadToFile("/core/downloadfile?filepath=x", f.local / "q", error));
    EXPECT_EQ(error, "Failed: No Authentication to Download File");
}

TEST(Download, PositioningBeyondTwoGiB) {
    TempDir dir;
    Nimbrel::AtomicFileOutputStream out(dir / "sparse");
    ASSERT_TRUE(out.isOpen());
    const std::int64_t offset = 5LL * 1024 * 1024 * 1024;
    ASSERT_TRUE(MwConnector::largeFileSeekgOut(out, offset));
    EXPECT_EQ(static_cast<std::int64_t>(out.tellp()), offset);
    out << "end";
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(Poco::File(dir / "sparse").getSize(), static_cast<Poco::File::FileSize>(offset + 3));
}

TEST(Download, LocalDiskFailuresKeepTheOldFile) {
    TransferFixture f;
    const std::string data = noise(2 * kMiB, 12);
    f.server.putFile("/alice/d.bin", data);
    const std::string target = f.local / "d.bin";
    std::string error;

    // A folder holding files where the file should go: the data is written, the rename fails.
    makeDirs(target + "/inner");
    writeFile(target + "/inner/keep", "folder content");
    EXPECT_FALSE(f.connector->downloadFile("/alice/d.bin", "d.bin", target, error, "sync"));
    EXPECT_THAT(error, StartsWith("Failed: Unable to save local file: rename failed"));
    EXPECT_EQ(readFile(target + "/inner/keep"), "folder content");
    EXPECT_TRUE(leftovers(f.local.path(), "d.bin").empty());
    Poco::File(target).remove(true);

    // A file where the target's folder should be: nothing can be created.
    writeFile(f.local / "plain", "a file, not a folder");
    EXPECT_FALSE(f.connector->downloadFile("/alice/d.bin", "d.bin", f.local / "plain/d.bin", error, "sync"));
    EXPECT_EQ(error, "Failed: Unable to create local file for writing");
    EXPECT_EQ(readFile(f.local / "plain"), "a file, not a folder");
    Poco::File(f.local / "plain").remove();

    // The disk fills up part way (a file size limit fails writes the same way): the old file
    // stays and the partial copy goes. The server runs in its own process, without the limit.
    writeFile(target, "the old file");
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = kMiB;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (bool ranged : {false, true}) {
        SCOPED_TRACE(ranged ? "range" : "whole");
        EXPECT_FALSE(f.connector->downloadFile("/alice/d.bin", "d.bin", target, error, "sync", nullptr,
                                               ranged ? 5 : -1, -1));
        EXPECT_EQ(error, "Download failed");
        EXPECT_EQ(readFile(target), "the old file");
        EXPECT_TRUE(leftovers(f.local.path(), "d.bin").empty());
    }
    EXPECT_FALSE(f.connector->downloadToFile("/core/downloadfile?filepath=%2Falice%2Fd.bin", target, error));
    EXPECT_EQ(readFile(target), "the old file");
    EXPECT_TRUE(leftovers(f.local.path(), "d.bin").empty());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
}

TEST(Download, ALinkAtTheTargetIsReplacedNeverFollowed) {
    TransferFixture f;
    const std::string data = noise(4000, 13);
    f.server.putFile("/alice/l.txt", data);
    TempDir outside;
    writeFile(outside / "private.txt", "outside the sync folder, never to be read or written");
    ::chmod((outside / "private.txt").c_str(), 0700);
    const std::string target = f.local / "l.txt";
    std::string error;

    // A whole file takes the link's place, with the mode of a new file (not the linked file's);
    // what the link points to stays as it was.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::symlink((outside / "private.txt").c_str(), target.c_str()), 0);
    ASSERT_TRUE(f.connector->downloadFile("/alice/l.txt", "l.txt", target, error, "sync")) << error;
    struct stat st;
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(readFile(outside / "private.txt"), "outside the sync folder, never to be read or written");

    // A range is patched into a copy of the existing file: a link there is not that file, and
    // its target's bytes must not come into the sync folder.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    ASSERT_EQ(::symlink((outside / "private.txt").c_str(), target.c_str()), 0);
    EXPECT_FALSE(f.connector->downloadFile("/alice/l.txt", "l.txt", target, error, "sync", nullptr, 10, 19));
    EXPECT_EQ(error, "Failed: Unable to create local file for writing");
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(outside / "private.txt"), "outside the sync folder, never to be read or written");
    EXPECT_TRUE(leftovers(f.local.path(), "l.txt").empty());
}

// A large file is made durable in steps on another thread while it arrives and is whole at the
// end; a file below the step size is synced once, at the end, as it is written.
TEST(Download, LargeFilesAreSyncedInStepsOffTheReceivingThread) {
    TransferFixture f;
    const std::string data = noise(kLargeFile, 21);
    f.server.putFile("/alice/large.bin", data);
    const std::string small = noise(Platform::kStepSyncFrom - 1, 22);
    f.server.putFile("/alice/small.bin", small);
    const std::string target = f.local / "large.bin";
    const std::int64_t half = static_cast<std::int64_t>(kLargeFile / 2);
    struct Case {
        std::string what;
        std::string before;  // the target's bytes before the download ("-": none)
        std::int64_t from;
    };
    const Case cases[] = {
        {"new file", "-", -1},
        {"over an old file", "the old file", -1},
        // A resumed download copies the first half from the old file and writes the rest.
        {"resumed from the middle", data.substr(0, static_cast<std::size_t>(half)), half},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.before == "-") {
            if (fileExists(target)) Poco::File(target).remove();
        } else {
            writeFile(target, k.before);
        }
        SyncCalls spy;
        std::string error;
        ASSERT_TRUE(f.connector->downloadFile("/alice/large.bin", "large.bin", target, error, "sync", nullptr,
                                              k.from, -1))
            << error;
        EXPECT_TRUE(readFile(target) == data);
        EXPECT_TRUE(leftovers(f.local.path(), "large.bin").empty());
        const auto calls = spy.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().kind, FileSync::Final);
        EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
        bool dataSynced = false;
        for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
            EXPECT_NE(calls[i].kind, FileSync::Final);
            EXPECT_NE(calls[i].thread, std::this_thread::get_id());
            dataSynced = dataSynced || calls[i].kind == FileSync::DataSync;
        }
        EXPECT_TRUE(dataSynced);
    }

    SyncCalls spy;
    std::string error;
    ASSERT_TRUE(
        f.connector->downloadFile("/alice/small.bin", "small.bin", f.local / "small.bin", error, "sync"))
        << error;
    EXPECT_TRUE(readFile(f.local / "small.bin") == small);
    const auto calls = spy.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, FileSync::Final);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// A sync that fails on the way fails the download as a failed final fsync does: the old file stays
// and the partial one goes. (Once a sync has reported a write error, a later fsync of the same
// file need not report it again, so the writer must not rely on the final one.)
TEST(Download, AFailedSyncOnTheWayKeepsTheOldFile) {
    TransferFixture f;
    f.server.putFile("/alice/large.bin", noise(kLargeFile, 23));
    const std::string target = f.local / "large.bin";
    auto reason = [](FileSync kind) {
        const std::string eio = std::strerror(EIO);
        return std::string("Failed: Unable to save local file: ") +
               (kind == FileSync::StartWriteback ? "sync_file_range failed: "
                : kind == FileSync::DataSync     ? "fdatasync failed: "
                                                 : "fsync failed: ") +
               eio;
    };
    struct Case {
        std::string what;
        std::vector<FileSync> failing;
    };
    const Case cases[] = {
        {"the first sync on the way", {FileSync::StartWriteback, FileSync::DataSync}},
        {"the first data sync", {FileSync::DataSync}},
        {"the final fsync", {FileSync::Final}},
    };
    for (const auto& k : cases) {
        for (bool ranged : {false, true}) {
            SCOPED_TRACE(k.what + (ranged ? ", resumed" : ""));
            writeFile(target, "the old file");
            SyncCalls spy(k.failing);
            std::string error;
            EXPECT_FALSE(f.connector->downloadFile("/alice/large.bin", "large.bin", target, error, "sync",
                                                   nullptr, ranged ? 5 : -1, -1));
            const std::string now = readFile(target);
            EXPECT_TRUE(now == "the old file") << now.size() << " bytes there";
            EXPECT_TRUE(leftovers(f.local.path(), "large.bin").empty());
            const auto calls = spy.calls();
            ASSERT_FALSE(calls.empty());
            // The failed call is the last one: no step follows it, and no final fsync.
            const FileSync failed = calls.back().kind;
            EXPECT_TRUE(calls.back().failed);
            EXPECT_NE(std::find(k.failing.begin(), k.failing.end(), failed), k.failing.end());
            // A step's failure shows at the next write, or at the commit when the writing is done.
            if (failed == FileSync::Final)
                EXPECT_EQ(error, reason(failed));
            else
                EXPECT_THAT(error, AnyOf(Eq("Download failed"), Eq(reason(failed))));
        }
    }
}
