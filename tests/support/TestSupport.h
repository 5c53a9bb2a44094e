// Helpers shared by every test program: temporary folders, environment overrides, small file
// helpers and the launcher of the local test server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dunmere::test {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    // A fresh folder under `base` (made when missing).
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const;

private:
    std::string path_;
};

// How long a test waits for what another thread or process brings about: only a fault runs out of
// it, also on a busy two-core machine where a service's start alone may take most of a minute.
// Stretched by waitScale() where the machine is busier still.
constexpr std::chrono::milliseconds kEventWait = std::chrono::minutes(3);

// How many times longer than its bound a wait may take on this machine now: the one-minute load
// average over the cores this process may run on (those a taskset leaves it), at least 1 and at
// most kMaxWaitScale. DUNMERE_TEST_WAIT_SCALE (a number, at least 1) sets it instead. Every wait
// of the test support with a bound goes through scaledWait, so that a bound sized for a busy
// two-core machine still holds on one several times busier, and is no longer than that bound
// where the machine is idle.
constexpr double kMaxWaitScale = 3;
double waitScale();
std::chrono::milliseconds scaledWait(std::chrono::milliseconds bound);
// The time scaledWait(bound) from now.
std::chrono::steady_clock::time_point deadlineIn(std::chrono::milliseconds bound);

// Looks for the condition every `poll` until it holds or `limit` (scaled: scaledWait) passed. For
// ASSERT_TRUE and EXPECT_TRUE: when it gives up, the failure says how long it waited and what
// `seen` describes then (the log, the state reached).
testing::AssertionResult eventually(const std::function<bool()>& condition,
                                    const std::function<std::string()>& seen = {},
                                    std::chrono::milliseconds limit = kEventWait,
                                    std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// Sets (or, with unset, removes) an environment variable and restores the old value on exit.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value);
    static ScopedEnv unset(const std::string& name);
    ScopedEnv(ScopedEnv&&) noexcept;
    ~ScopedEnv();

private:
    ScopedEnv() = default;
    std::string name_;
    bool hadOld_ = false;
    std::string old_;
    bool active_ = false;
};

// While alive, this process can open no file (its soft RLIMIT_NOFILE is 0; files already open
// stay usable): every open() fails with EMFILE, also for root. The old limit comes back on exit.
class NoFreeFileDescriptors {
public:
    NoFreeFileDescriptors();
    ~NoFreeFileDescriptors();
    NoFreeFileDescriptors(const NoFreeFileDescriptors&) = delete;
    NoFreeFileDescriptors& operator=(const NoFreeFileDescriptors&) = delete;

private:
    unsigned long long saved_ = 0;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// The names in a folder, without "." and ".."; empty when it cannot be read.
std::set<std::string> namesIn(const std::string& folder);
void makeDirs(const std::string& path);
// What the process `pid` (0: this one) holds open in `folder` or below it, as an unmount would
// find it: each descriptor ("fd 7 <path>"), its working folder and its root. Empty when nothing.
std::vector<std::string> heldOpenIn(const std::string& folder, int pid = 0);
// The folder of the path a log line gives after `said` (the line up to its last '/'); empty when
// the line does not begin with `said`.
std::string folderNamedBy(const std::string& line, const std::string& said);

// The folder of test fixtures checked in under tests/data.
std::string dataDir();

// A folder inside the build tree, for tests that need the disk's own file system: temporary
// folders may lie on a tmpfs, which keeps no user extended attributes.
std::string buildTreeRoot();

// Sets `ended` once the calling thread has ended, its thread-local objects destroyed, which is what
// a join waits for. The end is held back by half a second, so that an owner that returns without
// joining the thread is caught returning before `ended` is set.
void markThreadEnd(std::shared_ptr<std::atomic<bool>> ended);

// The per-process home that TestMain sets up: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR all point inside it, so no test touches the
// real user's files.
const std::string& isolatedHome();
void isolateEnvironment();
void removeIsolatedHome();

// One request as the test server logged it.
struct LoggedRequest {
    std::string method;
    std::string uri;      // with the query
    std::string path;     // without the query
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;
    std::string raw;  // the whole logged text: request line, headers, empty line, body

    // The first header of that name (case-insensitive), or "" when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// The local test server (tests/testserver) running as a child process on 127.0.0.1.
// It is started with "--port 0" and the given extra arguments; the constructor waits until the
// server prints its "PORT <n>" line. The destructor stops it.
// The control helpers below talk to the server's control API (tests/testserver/
// ControlEndpoints.cpp) and throw std::runtime_error when it refuses.
class TestServer {
public:
    struct Options {
        bool https = false;
        std::vector<std::string> args;   // further command-line arguments
    };
    struct User {
        std::string name;
        std::string password;
        std::string deviceCode;
        bool deviceCodeExpired = false;
        std::string twoFactorCode;
        std::string deviceAccess = "1";  // "1" code in the browser, "2" admin approval, else refused
    };
    // A scripted misbehaviour of one endpoint (see ControlEndpoints.cpp): action "status",
    // "body", "notxml", "records", "drop", "short", "redirect" or "delay"; applied to the next
    // `times` requests of `path` (0: until cleared), or with `param` set only to those whose
    // parameter of that name is `value`.
    struct Failure {
        Failure(std::string p, std::string a, int st = 500, std::string b = "", int rec = 0, int delay = 0, int n = 1)
            : path(std::move(p)), action(std::move(a)), status(st), body(std::move(b)), records(rec), delayMs(delay),
              times(n) {}
        std::string path;
        std::string action;
        int status = 500;
        std::string body;
        int records = 0;
        int delayMs = 0;
        int times = 1;
        std::string param;
        std::string value;
    };
    TestServer();
    explicit TestServer(const Options& options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    bool https() const { return https_; }
    // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the name the test certificate holds).
    std::string url() const;
    // The folder the server keeps its state, CA and request log in.
    const std::string& stateDir() const { return stateDir_; }
    // The CA certificate (PEM) that signed the server's certificate, when https.
    std::string caFile() const;
    int controlPort() const { return controlPort_; }

    void addUser(const User& user);
    void addUser(const std::string& name, const std::string& password);
    // Sets fields of the server's status record and drops those named in `remove`.
    void setStatusFields(const std::map<std::string, std::string>& fields, const std::vector<std::string>& remove = {});
    void setPlugins(const std::vector<std::string>& names);
    void queueRmcCommand(const std::string& user, const std::string& rid, const std::string& commandId,
                         const std::string& message = "", const std::string& payload = "");
    // The user's pending remote-management command ids.
    std::vector<std::string> pendingRmcCommands(const std::string& user);
    // The command ids the user's clients acknowledged, in order.
    std::vector<std::string> acknowledgedRmcCommands(const std::string& user);
    // Every status a client of the user reported with a command fetch, in arrival order.
    struct RmcReport {
        std::string clientId;
        std::string status;
        std::string message;  // the bytes as sent
    };
    std::vector<RmcReport> rmcReports(const std::string& user);
    void scriptFailure(const Failure& failure);
    void clearFailures();
    // Lets the requests a "hold" keeps waiting go on; the scripts not met yet stay.
    void releaseHeld();
    void clearSessions(const std::string& user = "");
    // From now on every session answers `requests` requests to `path`, then ends (0: sessions
    // last until cleared); see /_test/sessions/life.
    void setSessionLife(const std::string& path, int requests);
    // Any control call: POST (or GET when `form` is empty and `get` is set) to `path`; returns
    // the reply text, throws on a status other than 200.
    std::string control(const std::string& path, const std::map<std::string, std::string>& form, bool get = false);
    // How many connections (client address and port) have carried API requests so far.
    int connectionCount();

    // Every API request logged so far, in arrival order; only those to `path` when given.
    std::vector<LoggedRequest> requests(const std::string& path = "") const;

    // ---- Remote operations: files, profiles, listings, locks, favourites, access lists, mail
    // (tests/testserver/endpoints/RemoteOpsControlEndpoints.cpp) ----
    // Creates or replaces a file (`modified`: seconds since the epoch); the bytes go as they are,
    // any size (large ones are kept on the server's disk).
    void putFile(const std::string& path, const std::string& content, long long modified = 0);
    void makeFolder(const std::string& path);
    // The item's fields: "type" (file|folder), "id", "version", "size", "content", "modified",
    // "lockedby", "readlock", "expiration", "relativeexpiration", "share", "meta <set>" and
    // "meta <set> <attribute>", "acl", "acl user <name>", "acl group <name>". Empty when the
    // server has no such item.
    std::map<std::string, std::string> item(const std::string& path);
    bool exists(const std::string& path) { return !item(path).empty(); }
    void setProfile(const std::string& user, const std::string& email, const std::string& displayName);
    // The image "/core/getprofileimage" sends for `user` (kind "profile"), or the one
    // "/core/getcustomimage?type=login" sends (kind "login", user ignored).
    void setImage(const std::string& kind, const std::string& user, const std::string& bytes);
    // Asynchronous renames answer -1 this many more times before they happen.
    void setRenameBusyAnswers(int count);
    // "gzip" (default), "plain", "corrupt", or a word sent as the listing's Content-Encoding.
    void setListingEncoding(const std::string& encoding);
    // Fields left out of the item records of "/core/fileinfo" and of listings (a server may give
    // fewer than the test server's full record).
    void leaveOutItemFields(const std::vector<std::string>& fileInfo,
                            const std::vector<std::string>& listing);
    // "modified" of item records as "%Y-%m-%d %H:%M:%S" (UTC) when set, else in the server's display
    // form ("Nov 14, 2023 10:13 PM", the default).
    void setModifiedAsUtc(bool utc);
    // `user` holds a lock on the file.
    void lockAs(const std::string& path, const std::string& user);
    void setFavoriteList(const std::string& user, const std::string& id, const std::string& name,
                         const std::vector<std::string>& paths, const std::string& type = "favorites");
    // Entries are "name:perm:flag" texts.
    void setAcl(const std::string& path, const std::string& owner, bool inherit,
                const std::vector<std::string>& users, const std::vector<std::string>& groups);
    // The mails the server sent, each with "user", "from", "toemailid", "message", "subject",
    // "userid", "publicshare" and "replyto".
    std::vector<std::map<std::string, std::string>> outbox();

    // ---- Transfers (tests/testserver/endpoints/TransferEndpoints.cpp) ----
    // The bytes of a server file; throws std::runtime_error when there is none.
    std::string fileContent(const std::string& path);
    // The items below the server folder `folder` by relative path: a file's bytes, "<dir>" for a
    // folder, "<gone while read>" for a file deleted or replaced between the listing and the read.
    std::map<std::string, std::string> contentsBelow(const std::string& folder);
    struct FileInfo {
        bool exists = false;
        unsigned long long size = 0;
        unsigned long long version = 0;
        long long modified = 0;     // seconds since the epoch, UTC
        unsigned long long stored = 0;  // earlier versions kept
        bool onDisk = false;        // bytes kept in a file rather than in memory
    };
    FileInfo fileInfo(const std::string& path);
    // Transfer settings: "redirect" (base URL that downloads asking for it are sent to, "" for
    // none), "chunked" ("1": file bodies without Content-Length, chunked), "untilclose" ("1":
    // every API reply without Content-Length and not chunked, ending when the server closes the
    // connection, over https with a TLS close unless a scripted "short" cuts it), "memorylimit"
    // (bytes above which uploads stay on disk), "quota" (bytes each owner's files may take in
    // all, uploads past it refused naming the "Disk Usage"; "-1": none). Bodies of uploads and
    // downloads appear in the request log only up to their first 64 KiB.
    void setTransferOptions(const std::map<std::string, std::string>& options);

private:
    void start(const Options& options);
    TempDir state_;
    std::string stateDir_;
    int controlPort_ = 0;
    int port_ = 0;
    bool https_ = false;
    int pid_ = -1;
};

// Collects what is logged through Poco's loggers while it lives (every logger, every level), for
// tests that check log texts or that secrets stay out of the log. Captures attach to one
// forwarding channel, made every logger's channel when a capture starts and never taken away or
// destroyed: a thread logging while a capture comes or goes is safe. It passes every line on to
// the root logger's channel it replaced (a runner's log file, say). A runner made while a capture
// lives puts its own channel in place: make the capture after the runner.
class LogCapture {
public:
    // Captures every logger's lines, or only those of the named logger.
    explicit LogCapture(const std::string& loggerName = "");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line {
        int priority;  // Poco::Message::Priority
        std::string text;
    };
    std::vector<Line> lines() const;
    // All texts joined by newlines.
    std::string text() const;
    bool contains(const std::string& part) const;
    bool contains(int priority, const std::string& part) const;
    // The texts logged at exactly this priority.
    std::vector<std::string> texts(int priority) const;
    // How many lines contain `part`.
    int count(const std::string& part) const;
    // Runs on the logging thread with each captured line (null: none).
    void onLine(std::function<void(const Line&)> hook);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace dunmere::test
