// A log file that grows while it is sent, end to end: two workers on their real threads (A writes
// the log, B only reads), one test server, over HTTP and over HTTPS. The server records an upload
// with the size and time the upload read before its first byte went; lines appended while the
// upload waits for its reply are not in it. That record coming back is this folder's own upload,
// never another device's change: the lines appended meanwhile go up at a later pass as an edit,
// and no conflict copy is ever made of the folder's own file.
//
// One append comes exactly while an upload of the file waits for the server's (held) reply,
// so the race is met at every run; the others come every 100 to 300 ms while passes run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"

namespace dunmere::test::growingfile {

using namespace Brisel::Sync;
using namespace std::chrono_literals;

const std::string kServerFolder = "/alice/Docs";
const std::string kLogName = "growing.log";

// Five seconds of the workers' time to a real millisecond: passes come often.
struct FastClock {
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const Poco::Timestamp base;
    Poco::Timestamp operator()() const {
        const auto real =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count();
        return base + static_cast<Poco::Timestamp::TimeDiff>(real) * 5000;
    }
};

struct Computer {
    std::string data;
    std::string syncRoot;
    std::string local;
    KwSyncDBPtr syncDB;
    KwActivityDBPtr activityDB;
    std::unique_ptr<KwWorker> worker;
};

std::string show(const Tree& tree) {
    std::ostringstream out;
    for (const auto& [path, content] : tree) out << "  " << path << " = " << content << "\n";
    return out.str();
}

class GrowingFile : public ::testing::TestWithParam<bool> {
protected:
    GrowingFile() : server(options(GetParam())) {}

    static TestServer::Options options(bool https) {
        TestServer::Options o;
        o.https = https;
        return o;
    }

    void SetUp() override {
        if (server.https()) {
            makeDirs(dir / "tls");
            writeFile(dir / "tls/clientca.pem", readFile(server.caFile()));
            Nimbrel::MwConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", dir / "tls");
        }
        server.addUser("alice", "secret");
        device.makeFolder("phone", kServerFolder);
        a = make("A");
        b = make("B");
    }

    void TearDown() override {
        stop(a);
        stop(b);
    }

    Computer make(const std::string& name) {
        Computer c;
        c.data = dir / ("data-" + name);
        c.syncRoot = dir / ("sync-" + name);
        c.local = c.syncRoot + "/Docs";
        makeDirs(c.data);
        makeDirs(c.local);
        return c;
    }

    void start(Computer& c, const std::string& name) {
        c.syncDB.reset(new KwSyncDB);
        c.activityDB.reset(new KwActivityDB);
        ASSERT_TRUE(c.syncDB->open(c.data + "/dunmere.db"));
        ASSERT_TRUE(c.activityDB->open(c.data + "/kwactivity.db"));
        c.syncDB->setLimitPaths(syncPairs({{kServerFolder, c.local}}));
        c.worker.reset(new KwWorker(c.syncRoot, c.data, c.syncDB, c.activityDB, false));
        c.worker->setClock(clock, [](long) {});
        c.worker->setLoopWait(5);
        c.worker->setScanDelays(0, 0);
        auto record = Nimbrel::makeSAXRecord({{"url", server.url()},
                                              {"profile", "alice"},
                                              {"password", "secret"},
                                              {"hostname", "laptop-" + name},
                                              {"friendlyname", "Laptop " + name},
                                              {"maxthreads", "2"}});
        ASSERT_TRUE(c.worker->startup({record}, true, "", "", ""));
    }

    static void stop(Computer& c) {
        if (!c.worker) return;
        c.worker->stop();
        c.worker.reset();
        c.activityDB.reset();
        c.syncDB.reset();
    }

    // Until the trees stop changing: both workers have completed three passes since any tree last
    // changed. False after a bound only a fault reaches.
    bool quiet() {
        const auto end = std::chrono::steady_clock::now() + kEventWait;
        auto snapshot = [&] {
            return std::vector<Tree>{serverTree(server, kServerFolder), localTree(a.local),
                                     localTree(b.local)};
        };
        auto last = snapshot();
        long markA = a.worker->passesCompleted(), markB = b.worker->passesCompleted();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            // Passes counted before the trees are read: whatever a counted pass did is in them.
            const bool done =
                a.worker->passesCompleted() >= markA + 3 && b.worker->passesCompleted() >= markB + 3;
            auto now = snapshot();
            if (now != last) {
                last = now;
                markA = a.worker->passesCompleted();
                markB = b.worker->passesCompleted();
                continue;
            }
            if (done) return true;
        }
        return false;
    }

    void append(const std::string& line) {
        std::lock_guard<std::mutex> g(writing);
        const std::string path = a.local + "/" + kLogName;
        FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr) << path;
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }

    TestServer server;
    SyncServerControl device{server};
    TempDir dir;
    FastClock clock;
    Computer a, b;
    std::mutex writing;
};

TEST_P(GrowingFile, ALogAppendedWhileItIsSentEndsWholeOnTheServerAndNeverAsAConflict) {
    ASSERT_NO_FATAL_FAILURE(start(a, "A"));
    ASSERT_NO_FATAL_FAILURE(start(b, "B"));
    ASSERT_TRUE(quiet());

    // The first upload of the log waits for the server's reply (the server holds it, the file
    // sent) while one more line is appended: the server gets the file without that line.
    const std::size_t uploads = server.requests("/upload").size();
    server.scriptFailure(TestServer::Failure("/upload", "hold", 0, "", 0, 0, 1));
    const std::string log = a.local + "/" + kLogName;
    append("line 0");
    std::atomic<bool> appendedDuringUpload{false};
    std::thread writer([&] {
        const bool held =
            eventually([&] { return server.requests("/upload").size() > uploads; }, {}, kEventWait, 1ms);
        if (held) {
            append("appended while the upload waits for its reply");
            appendedDuringUpload = true;
        }
        server.clearFailures();
        std::mt19937 random(54);
        for (int i = 1; i <= 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 201));
            append("line " + std::to_string(i));
        }
    });
    writer.join();
    ASSERT_TRUE(appendedDuringUpload.load()) << "no upload of " << kLogName << " reached the server";

    const std::string whole = readFile(log);
    const Tree expected{{kLogName, shown(whole)}};
    ASSERT_TRUE(quiet());
    const Tree onA = localTree(a.local), onB = localTree(b.local),
               onServer = serverTree(server, kServerFolder);
    EXPECT_EQ(onServer, expected) << "the server has:\n" << show(onServer);
    EXPECT_EQ(onA, expected) << "A has:\n" << show(onA);
    EXPECT_EQ(onB, expected) << "B has:\n" << show(onB);
}

INSTANTIATE_TEST_SUITE_P(Transport, GrowingFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Https" : "Http";
                         });

}  // namespace dunmere::test::growingfile
