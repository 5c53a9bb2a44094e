// Two workers, each with its own data folder, databases and local folder, kept in sync through
// one test server by their real threads: real file changes, seen by the real watchers, scanned,
// sent and fetched on the workers' own schedule. The workers run on a fast clock (a real
// millisecond is five seconds to them) with every fixed wait at zero, so a scenario settles in
// well under a second of real time.
//
// One table of scenarios: a starting tree on the server, changes on one or both disks, and the
// exact trees expected afterwards on each disk and on the server. A device marked offline makes
// its changes while its worker is stopped, and starts again once the other side has settled (so
// the order of the two sides' changes is known). After it, the cases that are not about trees:
// a refused sign-in, a server down and back, a session expiring in a pass, a quota refusal and a
// held delete.
#include <Poco/File.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "WorkerTransferSupport.h"
#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/RootGuard.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "support/SyncServerControl.h"
#include "support/TestSupport.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;
using namespace std::chrono_literals;

namespace {

using Tree = std::map<std::string, std::string>;  // relative path -> bytes, or "<dir>"
const std::string kDir = "<dir>";
const std::string kRemote = "/alice/Docs";

std::string show(const Tree& tree) {
    std::ostringstream out;
    for (const auto& [path, content] : tree) out << "  " << path << " = " << content << "\n";
    return out.str();
}

// Expected keys may hold '*' (conflict copies carry a time in their names): each actual path
// must match exactly one expected key, and every key must be matched once.
bool matches(const Tree& expected, const Tree& actual) {
    if (expected.size() != actual.size()) return false;
    std::map<std::string, int> used;
    for (const auto& [path, content] : actual) {
        auto exact = expected.find(path);
        if (exact != expected.end()) {
            if (exact->second != content) return false;
            ++used[path];
            continue;
        }
        bool found = false;
        for (const auto& [pattern, want] : expected) {
            if (pattern.find('*') == std::string::npos || used[pattern] > 0) continue;
            if (::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0 && want == content) {
                ++used[pattern];
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

void walk(const std::string& root, const std::string& rel, Tree& out) {
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    std::vector<std::string> names;
    try {
        Poco::File(folder).list(names);
    } catch (...) {
        return;
    }
    for (const auto& name : names) {
        // A folder's identity file (and its temporary file) is the program's own, never synced.
        if (isFolderMarkerName(name)) continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[child] = kDir;
            walk(root, child, out);
        } else {
            try {
                out[child] = readFile(root + "/" + child);
            } catch (...) {
                out[child] = "<unreadable>";
            }
        }
    }
}

// The fast clock the workers share: five seconds of theirs to a real millisecond.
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

// Records every GUI event and approval request while it lives.
class EventSink {
public:
    EventSink() {
        GuiSink sink;
        sink.onEvent = [this](int code, const std::string& text, int value) {
            std::function<void(int, const std::string&)> hook;
            {
                std::lock_guard<std::mutex> g(lock_);
                events_.push_back({code, text, value});
                hook = hook_;
            }
            if (hook) hook(code, text);
        };
        sink.onApproval = [this](const SyncOperationMap& operations, const ApprovalQuestions& questions) {
            std::lock_guard<std::mutex> g(lock_);
            approvals_.push_back(operations);
            questions_.push_back(questions);
        };
        installGuiSink(sink);
    }
    ~EventSink() { removeGuiSink(); }
    // Events of the code whose text holds `part`.
    int count(int code, const std::string& part = "") const {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const auto& e : events_)
            if (e.code == code && e.text.find(part) != std::string::npos) ++n;
        return n;
    }
    // Called on the posting thread for every event.
    void setHook(std::function<void(int, const std::string&)> hook) {
        std::lock_guard<std::mutex> g(lock_);
        hook_ = std::move(hook);
    }
    std::vector<SyncOperationMap> approvals() const {
        std::lock_guard<std::mutex> g(lock_);
        return approvals_;
    }
    std::vector<ApprovalQuestions> questions() const {
        std::lock_guard<std::mutex> g(lock_);
        return questions_;
    }

private:
    mutable std::mutex lock_;
    std::vector<GuiEventLog::Event> events_;
    std::vector<SyncOperationMap> approvals_;
    std::vector<ApprovalQuestions> questions_;
    std::function<void(int, const std::string&)> hook_;
};

// One computer: its data folder, databases, local sync folder and worker.
struct Device {
    std::string name;
    std::string data;
    std::string syncRoot;
    std::string local;
    std::map<std::string, std::string> settings;
    KwSyncDBPtr syncDB;
    KwActivityDBPtr activityDB;
    std::unique_ptr<KwWorker> worker;

    bool running() const { return worker && worker->isRunning(); }
    long passes() const { return worker ? worker->passesCompleted() : 0; }
    // A pass whose sign-in was refused, or one that only signed in again, synced nothing.
    long passesThatReachedTheServer() const { return worker ? worker->passesThatReachedTheServer() : 0; }
    Tree tree() const {
        Tree out;
        walk(local, "", out);
        return out;
    }
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        server.setProfile("alice", "alice@example.com", "Alice");
        device.makeFolder("phone", kRemote);
        a = makeDevice("A");
        b = makeDevice("B");
    }

    void TearDown() override {
        stopDevice(a);
        stopDevice(b);
        if (debugLog) std::cerr << debugLog->text() << std::endl;
    }
    // DUNMERE_E2E_LOG set: every log line of the test is printed at its end.
    std::unique_ptr<LogCapture> debugLog{std::getenv("DUNMERE_E2E_LOG") ? new LogCapture() : nullptr};

    Device makeDevice(const std::string& name) {
        Device d;
        d.name = name;
        d.data = dir / ("data-" + name);
        d.syncRoot = dir / ("sync-" + name);
        d.local = d.syncRoot + "/Docs";
        makeDirs(d.data);
        makeDirs(d.local);
        return d;
    }

    void startDevice(Device& d) {
        d.syncDB.reset(new KwSyncDB);
        d.activityDB.reset(new KwActivityDB);
        ASSERT_TRUE(d.syncDB->open(d.data + "/dunmere.db"));
        ASSERT_TRUE(d.activityDB->open(d.data + "/kwactivity.db"));
        KwLimitPath folder;
        folder.path = kRemote;
        folder.localPath = d.local;
        d.syncDB->setLimitPaths({{kRemote, folder}});
        d.worker.reset(new KwWorker(d.syncRoot, d.data, d.syncDB, d.activityDB, false));
        d.worker->setClock(clock, [](long) {});
        d.worker->setLoopWait(5);
        d.worker->setScanDelays(0, 0);
        auto record = Nimbrel::makeSAXRecord({{"url", server.url()},
                                              {"profile", "alice"},
                                              {"password", "secret"},
                                              {"hostname", "laptop-" + d.name},
                                              {"friendlyname", "Laptop " + d.name},
                                              {"maxthreads", d.name == "A" ? "3" : "1"}});
        for (const auto& [key, value] : d.settings) (*record)[key] = value;
        ASSERT_TRUE(d.worker->startup({record}, true, "", "", ""));
    }

    void stopDevice(Device& d) {
        if (!d.worker) return;
        d.worker->stop();
        d.worker.reset();
        d.activityDB.reset();
        d.syncDB.reset();
    }

    Tree serverTree() {
        Tree out;
        std::istringstream in(server.control("/_test/tree", {}, true));
        std::string line;
        const std::string prefix = kRemote + "/";
        while (std::getline(in, line)) {
            // "<kind> <path> <size> v<version>"; the path may hold blanks.
            const auto kindEnd = line.find(' ');
            const auto versionAt = line.rfind(' ');
            const auto sizeAt = line.rfind(' ', versionAt - 1);
            if (kindEnd == std::string::npos || sizeAt == std::string::npos || sizeAt <= kindEnd) continue;
            const std::string path = line.substr(kindEnd + 1, sizeAt - kindEnd - 1);
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string rel = path.substr(prefix.size());
            if (line.compare(0, kindEnd, "folder") == 0) {
                out[rel] = kDir;
                continue;
            }
            try {
                out[rel] = server.fileContent(path);
            } catch (const std::runtime_error&) {
                out[rel] = "<gone while listed>";  // a worker removed it meanwhile
            }
        }
        return out;
    }

    // A file written beside the folder with its own time, then renamed into place: the watcher
    // and the scan see it whole, and no two versions share a size and a second by chance.
    void place(const Device& d, const std::string& rel, const std::string& content) {
        const std::string staging = dir / "staging";
        makeDirs(staging);
        const std::string temp = staging + "/next";
        writeFile(temp, content);
        setFileMtime(temp, nextTime());
        const std::string target = d.local + "/" + rel;
        const auto slash = target.rfind('/');
        makeDirs(target.substr(0, slash));
        ASSERT_EQ(::rename(temp.c_str(), target.c_str()), 0) << target;
    }
    long long nextTime() { return 1700000000 + 10 * (++timeCounter); }

    // Which passes quiet() counts: those that reached the server, or (while the server refuses
    // every sign-in or is down, when none can) every pass completed.
    enum class Passes { reachingTheServer, any };

    // Waits until the trees stop changing: each running device has completed three passes with
    // no change to any tree in between. False after a bound only a fault reaches.
    bool quiet(std::initializer_list<Device*> devices, Passes counted = Passes::reachingTheServer) {
        auto passes = [counted](const Device* d) {
            return counted == Passes::any ? d->passes() : d->passesThatReachedTheServer();
        };
        const auto end = std::chrono::steady_clock::now() + kEventWait;
        auto snapshot = [&] {
            std::vector<Tree> trees{serverTree()};
            for (Device* d : devices) trees.push_back(d->tree());
            return trees;
        };
        auto last = snapshot();
        std::vector<long> marks;
        for (Device* d : devices) marks.push_back(passes(d));
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            // The passes are counted before the trees are read, so whatever a counted pass did
            // is in the trees read after it.
            bool done = true;
            std::size_t i = 0;
            for (Device* d : devices) done = done && (!d->running() || passes(d) >= marks[i++] + 3);
            auto now = snapshot();
            if (now != last) {
                last = now;
                marks.clear();
                for (Device* d : devices) marks.push_back(passes(d));
                continue;
            }
            if (done) return true;
        }
        return false;
    }

    void sessionExpiresInAPass(const std::string& form);

    void expectTrees(const Tree& onA, const Tree& onB, const Tree& onServer) {
        const Tree actualA = a.tree(), actualB = b.tree(), actualServer = serverTree();
        EXPECT_TRUE(matches(onA, actualA)) << "A has:\n" << show(actualA) << "expected:\n" << show(onA);
        EXPECT_TRUE(matches(onB, actualB)) << "B has:\n" << show(actualB) << "expected:\n" << show(onB);
        EXPECT_TRUE(matches(onServer, actualServer)) << "the server has:\n"
                                                     << show(actualServer) << "expected:\n"
                                                     << show(onServer);
    }

    // Puts the tree on the server as another device would, starts both workers and waits until
    // both disks hold it.
    void startWith(const Tree& start) {
        for (const auto& [rel, content] : start) {
            if (content == kDir)
                device.makeFolder("phone", kRemote + "/" + rel);
            else
                device.putFile("phone", kRemote + "/" + rel, content, nextTime());
        }
        startDevice(a);
        startDevice(b);
        ASSERT_TRUE(quiet({&a, &b}));
        expectTrees(start, start, start);
    }

    TestServer server;
    SyncServerControl device{server};
    TempDir dir;
    EventSink events;
    FastClock clock;
    Device a, b;
    long long timeCounter = 0;
};

// ---- The table ------------------------------------------------------------------------------------

struct Change {
    enum Kind { Write, Mkdir, Remove, Rename } kind;
    std::string path;
    std::string arg;  // content, or the new path
};

struct Scenario {
    const char* name;
    Tree start;
    std::vector<Change> onA;
    std::vector<Change> onB;
    bool bOffline;  // B's changes are made while B is stopped; B starts once A has settled
    Tree expectA;
    Tree expectB;
    Tree expectServer;
};

Tree base() {
    return {{"keep.txt", "keep"},     {"doc.txt", "version 1"}, {"d", kDir},
            {"d/inner.txt", "inner"}, {"d/sub", kDir},          {"d/sub/deep.txt", "deep"}};
}

Tree with(Tree tree, const Tree& add, const std::vector<std::string>& remove = {}) {
    for (const auto& path : remove) {
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first == path || it->first.compare(0, path.size() + 1, path + "/") == 0 ? tree.erase(it)
                                                                                             : std::next(it);
    }
    for (const auto& [path, content] : add) tree[path] = content;
    return tree;
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> rows = [] {
        std::vector<Scenario> r;
        const Tree t = base();
        Tree same;
        // One side adds, changes, deletes or renames; the other side follows.
        same = with(t, {{"new.txt", "brand new"}});
        r.push_back(
            {"NewFileOnA", t, {{Change::Write, "new.txt", "brand new"}}, {}, false, same, same, same});
        // A server folder that holds nothing yet: what one side has goes up and reaches the other.
        same = {{"top.txt", "at the top"},
                {"e", kDir},
                {"e/f.txt", "in e"},
                {"e/sub", kDir},
                {"e/sub/g.txt", "g"}};
        r.push_back({"TreeIntoAnEmptyServerFolder",
                     {},
                     {{Change::Write, "top.txt", "at the top"},
                      {Change::Write, "e/f.txt", "in e"},
                      {Change::Write, "e/sub/g.txt", "g"}},
                     {},
                     false,
                     same,
                     same,
                     same});
        same = with(t, {{"e", kDir}, {"e/f.txt", "in e"}, {"e/empty", kDir}});
        r.push_back({"NewFoldersOnB",
                     t,
                     {},
                     {{Change::Mkdir, "e/empty", ""}, {Change::Write, "e/f.txt", "in e"}},
                     false,
                     same,
                     same,
                     same});
        same = with(t, {{"doc.txt", "version 2, a longer one"}});
        r.push_back({"ChangedFileOnA",
                     t,
                     {{Change::Write, "doc.txt", "version 2, a longer one"}},
                     {},
                     false,
                     same,
                     same,
                     same});
        same = with(t, {{"doc.txt", "version X"}});  // the same size as before
        r.push_back({"ChangedFileOfTheSameSizeOnB",
                     t,
                     {},
                     {{Change::Write, "doc.txt", "version X"}},
                     false,
                     same,
                     same,
                     same});
        same = with(t, {}, {"d/inner.txt"});
        r.push_back(
            {"DeletedFileOnA", t, {{Change::Remove, "d/inner.txt", ""}}, {}, false, same, same, same});
        same = with(t, {}, {"d"});
        r.push_back({"DeletedFolderOnB", t, {}, {{Change::Remove, "d", ""}}, false, same, same, same});
        same = with(t, {{"renamed.txt", "version 1"}}, {"doc.txt"});
        r.push_back(
            {"RenamedFileOnA", t, {{Change::Rename, "doc.txt", "renamed.txt"}}, {}, false, same, same, same});
        same =
            with(t, {{"d2", kDir}, {"d2/inner.txt", "inner"}, {"d2/sub", kDir}, {"d2/sub/deep.txt", "deep"}},
                 {"d"});
        r.push_back({"RenamedFolderOnB", t, {}, {{Change::Rename, "d", "d2"}}, false, same, same, same});
        same = with(t, {{"from-a.txt", "A"}, {"from-b.txt", "B"}});
        r.push_back({"BothSidesAddDifferentFiles",
                     t,
                     {{Change::Write, "from-a.txt", "A"}},
                     {{Change::Write, "from-b.txt", "B"}},
                     false,
                     same,
                     same,
                     same});
        same = with(t, {{"Über", kDir}, {"Über/naïve café.txt", "crème"}, {"日本語.txt", "テキスト"}});
        r.push_back(
            {"NonAsciiNames",
             t,
             {{Change::Write, "Über/naïve café.txt", "crème"}, {Change::Write, "日本語.txt", "テキスト"}},
             {},
             false,
             same,
             same,
             same});

        // Both sides change one file: B, offline, changed it too. B keeps its edit and the
        // server's version (A's) lies beside it as a conflict copy, which is never uploaded;
        // B's edit waits on B until the user resolves the conflict. Both versions are kept.
        const Tree fromA = with(t, {{"doc.txt", "A's edit"}});
        r.push_back({"BothSidesChangeOneFile",
                     t,
                     {{Change::Write, "doc.txt", "A's edit"}},
                     {{Change::Write, "doc.txt", "B's own edit"}},
                     true,
                     fromA,
                     with(t, {{"doc.txt", "B's own edit"}, {"doc(Conflict_*).txt", "A's edit"}}),
                     fromA});
        // One side deletes what the other changed: the change wins, whichever came first.
        same = with(t, {{"doc.txt", "changed on B"}});
        r.push_back({"ADeletesWhatBChanged",
                     t,
                     {{Change::Remove, "doc.txt", ""}},
                     {{Change::Write, "doc.txt", "changed on B"}},
                     true,
                     same,
                     same,
                     same});
        same = with(t, {{"doc.txt", "changed on A"}});
        r.push_back({"BDeletesWhatAChanged",
                     t,
                     {{Change::Write, "doc.txt", "changed on A"}},
                     {{Change::Remove, "doc.txt", ""}},
                     true,
                     same,
                     same,
                     same});
        // A deletes a folder in which B, offline, made a new file: the file and the folder
        // holding it stay, and come back to A; the rest of the folder goes.
        same = with(t, {{"d", kDir}, {"d/new-on-b.txt", "keep me"}}, {"d"});
        r.push_back({"FolderDeletedOnAHoldsANewFileOnB",
                     t,
                     {{Change::Remove, "d", ""}},
                     {{Change::Write, "d/new-on-b.txt", "keep me"}},
                     true,
                     same,
                     same,
                     same});
        return r;
    }();
    return rows;
}

class Scenarios : public EndToEnd, public ::testing::WithParamInterface<std::size_t> {
protected:
    void apply(const Device& d, const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            const std::string path = d.local + "/" + c.path;
            switch (c.kind) {
                case Change::Write:
                    place(d, c.path, c.arg);
                    break;
                case Change::Mkdir:
                    makeDirs(path);
                    break;
                case Change::Remove:
                    Poco::File(path).remove(true);
                    break;
                case Change::Rename:
                    ASSERT_EQ(::rename(path.c_str(), (d.local + "/" + c.arg).c_str()), 0) << path;
                    break;
            }
        }
    }
};

TEST_P(Scenarios, EndWithTheExpectedTreesEverywhere) {
    const Scenario& s = scenarios()[GetParam()];
    ASSERT_NO_FATAL_FAILURE(startWith(s.start));

    if (s.bOffline) stopDevice(b);
    apply(a, s.onA);
    apply(b, s.onB);
    if (s.bOffline) {
        ASSERT_TRUE(quiet({&a}));
        startDevice(b);
    }
    ASSERT_TRUE(quiet({&a, &b}));
    expectTrees(s.expectA, s.expectB, s.expectServer);
}

INSTANTIATE_TEST_SUITE_P(Table, Scenarios, ::testing::Range<std::size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(scenarios()[info.param].name);
                         });

// ---- Beyond the trees ---------------------------------------------------------------------------

TEST_F(EndToEnd, ARefusedSignInHoldsTheChangesUntilTheAccountWorksAgain) {
    const Tree t = base();
    ASSERT_NO_FATAL_FAILURE(startWith(t));

    // The password changes on the server and every session ends.
    server.addUser("alice", "changed elsewhere");
    server.clearSessions("alice");
    place(a, "while-refused.txt", "waiting");
    ASSERT_TRUE(quiet({&a, &b}, Passes::any));
    EXPECT_GE(events.count(GUI_LOGIN_FAILED), 1);
    EXPECT_GE(events.count(GUI_NOTIFY, "Login Failed, relogin"), 1);
    EXPECT_EQ(serverTree(), t);

    // Back to the password the workers hold: the next sign-in (after the long wait) works. The
    // wait counts passes that reached the server: a pass refused just before this, or one that only
    // signs in again, sends nothing and fetches nothing (A's file goes up after the rescan that
    // follows its sign-in).
    server.addUser("alice", "secret");
    const Tree after = with(t, {{"while-refused.txt", "waiting"}});
    ASSERT_TRUE(quiet({&a, &b}));
    expectTrees(after, after, after);
}

TEST_F(EndToEnd, AServerDownAndBackGetsEverythingAcross) {
    const Tree t = base();
    ASSERT_NO_FATAL_FAILURE(startWith(t));
    for (const char* path : {"/app/sync/getsyncfolderlist", "/core/loginguest", "/upload",
                             "/app/sync/getsyncdelta", "/core/downloadfile"})
        server.scriptFailure({path, "drop", 500, "", 0, 0, 0});
    server.clearSessions("alice");
    device.putFile("phone", kRemote + "/from-phone.txt", "phone", nextTime());
    place(a, "from-a.txt", "A while down");
    ASSERT_TRUE(quiet({&a, &b}, Passes::any));
    EXPECT_FALSE(fileExists(b.local + "/from-phone.txt"));
    EXPECT_GE(events.count(GUI_NOTIFY, "TDNX-50030-Unable to connect to Server : "), 1);

    server.clearFailures();
    const Tree after = with(t, {{"from-phone.txt", "phone"}, {"from-a.txt", "A while down"}});
    ASSERT_TRUE(quiet({&a, &b}));
    expectTrees(after, after, after);
}

// The session ends in the middle of A's pass: after it fetched the server's change and before
// it sends its own. The form the server answers a dead session with is the test's choice.
void EndToEnd::sessionExpiresInAPass(const std::string& form) {
    device.setExpiredForm(form);
    const Tree t = base();
    ASSERT_NO_FATAL_FAILURE(startWith(t));
    stopDevice(b);  // A alone posts events from here on

    std::atomic<bool> cut{false};
    events.setHook([&](int code, const std::string& text) {
        if (code == GUI_TASK_IDLE && text == "Getting changes from the server" && !cut.exchange(true))
            server.clearSessions("alice");
    });
    device.putFile("phone", kRemote + "/from-phone.txt", "phone", nextTime());
    place(a, "from-a.txt", "A");
    ASSERT_TRUE(quiet({&a}));
    events.setHook(nullptr);
    EXPECT_TRUE(cut.load());

    startDevice(b);
    const Tree after = with(t, {{"from-phone.txt", "phone"}, {"from-a.txt", "A"}});
    ASSERT_TRUE(quiet({&a, &b}));
    expectTrees(after, after, after);
}

TEST_F(EndToEnd, ASessionExpiringInAPassAnswered401IsSignedInAgainAndNothingIsLost) {
    sessionExpiresInAPass("401");
}

TEST_F(EndToEnd, ASessionExpiringInAPassAnsweredAuthenticationFailedIsSignedInAgainAndNothingIsLost) {
    sessionExpiresInAPass("200");
}

TEST_F(EndToEnd, AQuotaRefusalIsToldAndTheFileGoesOnceThereIsRoom) {
    const Tree t = base();
    ASSERT_NO_FATAL_FAILURE(startWith(t));
    server.setTransferOptions({{"quota", "40"}});  // the tree takes 22 bytes
    place(a, "big.txt", "too much for the quota");
    ASSERT_TRUE(eventually(
        [&] { return events.count(GUI_NOTIFY, "Quota exceeded, Uploading of the file failed") > 0; }));
    ASSERT_TRUE(quiet({&a, &b}));
    EXPECT_EQ(serverTree(), t);
    EXPECT_FALSE(fileExists(b.local + "/big.txt"));

    server.setTransferOptions({{"quota", "-1"}});
    const Tree after = with(t, {{"big.txt", "too much for the quota"}});
    ASSERT_TRUE(quiet({&a, &b}));
    expectTrees(after, after, after);
}

TEST_F(EndToEnd, ADeleteAboveTheApprovalShareIsHeldUntilApproved) {
    Tree t = base();
    // Folders of 50 files or fewer are never held.
    for (int i = 0; i < 60; ++i) t["many/f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    t["many"] = kDir;
    ASSERT_NO_FATAL_FAILURE(startWith(t));

    // Gone at once, as a folder moved out of the sync folder (a deletion file by file could be
    // scanned half-way and send the first few).
    ASSERT_EQ(::rename((a.local + "/many").c_str(), (dir / "many-moved-out").c_str()), 0);
    ASSERT_TRUE(quiet({&a, &b}));
    // Held: nothing deleted on the server or on B; the desktop program was asked once.
    EXPECT_EQ(serverTree(), t);
    EXPECT_EQ(b.tree(), t);
    ASSERT_EQ(events.approvals().size(), 1u);
    EXPECT_EQ(events.approvals()[0].count(a.local), 1u);
    // The held folder does not keep the worker busy: its passes come on the schedule.
    const long passes = a.passes();
    std::this_thread::sleep_for(200ms);  // a thousand seconds of the worker's time
    EXPECT_LT(a.passes() - passes, 20);

    a.worker->approveChanges({{a.local, SYNC_OPERATION_SYNC}}, {{a.local, events.questions()[0].at(a.local).id}});
    const Tree after = with(t, {}, {"many"});
    ASSERT_TRUE(quiet({&a, &b}));
    expectTrees(after, after, after);
}

TEST_F(EndToEnd, WithSkipDeleteApprovalTheDeleteGoesAtOnce) {
    a.settings["skipdeleteapproval"] = "1";
    Tree t = base();
    // Folders of 50 files or fewer are never held.
    for (int i = 0; i < 60; ++i) t["many/f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    t["many"] = kDir;
    ASSERT_NO_FATAL_FAILURE(startWith(t));
    ASSERT_EQ(::rename((a.local + "/many").c_str(), (dir / "many-moved-out").c_str()), 0);
    const Tree after = with(t, {}, {"many"});
    ASSERT_TRUE(quiet({&a, &b}));
    EXPECT_TRUE(events.approvals().empty());
    expectTrees(after, after, after);
}

}  // namespace
