/*
 * Gives the tests a world of their own: scaled waits, temporary folders, guards that put process
 * settings back, a test server run as a child process, and captures of the log. isolateEnvironment
 * should run first, because temporary folders and the child server take their surroundings from
 * the environment it sets. TestServer::start spawns the server and learns its ports from a pipe;
 * after that, control carries nearly all the traffic over HTTP, while requests reads the log file
 * in the server's state folder. Log captures share one channel that stays in place until the
 * process ends, and a count that decides when the log level goes back.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn, so the server
// inherits the environment as it stands at that moment, with the isolated folders if they are set.
extern char** environ;

namespace dunmere::test {

// A variable that starts with a number of at least 1 wins and is not capped. Otherwise the load
// per usable core decides, held between 1 and kMaxWaitScale: load 2 on 4 cores is 0.5 and becomes
// 1, load 12 on 4 cores is 3, if the cap allows it.
double waitScale() {
    if (const char* set = std::getenv("DUNMERE_TEST_WAIT_SCALE"); set && *set) {
        char* end = nullptr;
        const double scale = std::strtod(set, &end);
        if (end != set && scale >= 1) return scale;
    }
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Counts the cores this process may run on, which can be fewer than the machine has. If the
    // call fails the count is 0, and the return below avoids a division by it.
    const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
    if (usable <= 0) return 1;
    return std::clamp(load / usable, 1.0, kMaxWaitScale);
}

// The scale is measured anew on each call, so equal bounds can give different waits. Fractions of
// a millisecond are cut off: 1500 ms at scale 1.5 is 2250 ms.
std::chrono::milliseconds scaledWait(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(bound.count() * waitScale()));
}

// Uses the steady clock, so setting the system time neither shortens nor stretches the wait. The
// scale is fixed when the deadline is made.
std::chrono::steady_clock::time_point deadlineIn(std::chrono::milliseconds bound) {
    return std::chrono::steady_clock::now() + scaledWait(bound);
}

// Runs the condition on the calling thread, first without any sleep, so one that already holds
// costs nothing. The time is compared between looks, so a slow condition can overrun the limit.
// The text from `seen` is asked for just on failure and may be left empty.
testing::AssertionResult eventually(const std::function<bool()>& condition, const std::function<std::string()>& seen,
                                    std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    const auto start = std::chrono::steady_clock::now();
    limit = scaledWait(limit);
    while (!condition()) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= limit) {
            // Once more: the last look may have come just before the event.
            if (condition()) break;
            testing::AssertionResult failure = testing::AssertionFailure();
            // Dividing by 1000.0 keeps the fraction: 2250 ms reads as 2.25 s.
            failure << "gave up after "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() / 1000.0
                    << " s of waiting";
            if (seen) failure << "; what it saw then:\n" << seen();
            return failure;
        }
        std::this_thread::sleep_for(poll);
    }
    return testing::AssertionSuccess();
}

namespace {
// Looks the variable up on each call, so folders made after isolateEnvironment land inside the
// isolated home. An empty value counts as unset.
std::string tmpBase() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? t : "/tmp";
}
// Empty until isolateEnvironment has made the folder; removeIsolatedHome relies on that to do
// nothing before then.
std::string g_home;
}  // namespace

TempDir::TempDir() : TempDir(tmpBase()) {}

TempDir::TempDir(const std::string& base) {
    Poco::File(base).createDirectories();
    std::string tmpl = base + "/dunmere-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own closing zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = buf.data();
}

// Exceptions stop here because a destructor is noexcept by default: one that escaped would end the
// whole test run. A folder that cannot be removed is left behind.
TempDir::~TempDir() {
    try {
        // Folders made read-only by a test would stop the removal: give the owner rights back.
        Poco::File f(path_);
        if (f.exists()) {
            std::vector<std::string> stack{path_};
            // Parents are handled before their children: a folder needs its rights back before it
            // can be listed and before anything below it can be reached.
            while (!stack.empty()) {
                std::string p = stack.back();
                stack.pop_back();
                struct stat st;
                // lstat does not follow links, so a link to a folder elsewhere is neither opened
                // up nor walked into.
                if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    ::chmod(p.c_str(), 0700);
                    std::vector<std::string> kids;
                    Poco::File(p).list(kids);
                    for (auto& k : kids) stack.push_back(p + "/" + k);
                }
            }
            f.remove(true);
        }
    } catch (...) {
    }
}

std::string TempDir::operator/(const std::string& rel) const { return path_ + "/" + rel; }

// Changes the environment of the whole process, so other threads should not be reading it at that
// moment. Guards on one name have to end in reverse order, or an older guard's value is
// overwritten by a newer one's.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name), active_(true) {
    if (const char* o = std::getenv(name.c_str())) {
        hadOld_ = true;
        // Copied before setenv runs, since that call may make the pointer from getenv invalid.
        old_ = o;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

// Builds the guard step by step, as there is no value to set. The old value is saved before the
// variable goes, and the returned guard brings it back.
ScopedEnv ScopedEnv::unset(const std::string& name) {
    ScopedEnv e;
    e.name_ = name;
    e.active_ = true;
    if (const char* o = std::getenv(name.c_str())) {
        e.hadOld_ = true;
        e.old_ = o;
    }
    ::unsetenv(name.c_str());
    return e;
}

ScopedEnv::ScopedEnv(ScopedEnv&& o) noexcept
    : name_(std::move(o.name_)), hadOld_(o.hadOld_), old_(std::move(o.old_)), active_(o.active_) {
    // The source gives up its duty. With two active guards, the end of the moved-from one would
    // restore the variable while the new one is still in use.
    o.active_ = false;
}

// hadOld_ tells a variable that was set but empty from one that was not set: the first gets its
// empty value back, the second is removed again.
ScopedEnv::~ScopedEnv() {
    if (!active_) return;
    if (hadOld_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

NoFreeFileDescriptors::NoFreeFileDescriptors() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    saved_ = limit.rlim_cur;
    // With a soft limit of 0 each new descriptor is refused, while those already open go on
    // working. The hard limit stays as it was, so the destructor can raise the soft one again
    // without special rights.
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

// Reads the limits again and changes just the soft one, so the hard limit is written back as it
// stands now.
NoFreeFileDescriptors::~NoFreeFileDescriptors() {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Replaces a file that is already there. The folder must exist, as it is not made here, and binary
// mode keeps the bytes as given.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // For an empty file this sets the fail bit of `ss`, since nothing was inserted; str() still
    // returns the empty string, as wanted.
    ss << in.rdbuf();
    return ss.str();
}

// Asks about the name itself: a link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Hidden names are included. A folder that cannot be opened gives the same empty set as a folder
// with nothing in it.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (struct dirent* e = dir ? ::readdir(dir) : nullptr) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    if (dir) ::closedir(dir);
    return names;
}

void makeDirs(const std::string& path) { Poco::File(path).createDirectories(); }

// Cuts the folder out of a line that starts with `said` and goes on with a path. With "in " and
// "in /a/b/c.txt" the last slash is at 7, so the 4 characters from 3 on give "/a/b". A line that
// starts otherwise, or has no slash after `said`, gives an empty string.
std::string folderNamedBy(const std::string& line, const std::string& said) {
    if (line.compare(0, said.size(), said) != 0) return std::string();
    const std::size_t slash = line.rfind('/');
    return slash == std::string::npos || slash < said.size() ? std::string()
                                                             : line.substr(said.size(), slash - said.size());
}

// Follows the links the kernel keeps in /proc for a process, with 0 for this one. They hold
// resolved absolute paths, so `folder` must be given in that form and without a closing slash.
// Entries read like "fd 7 /folder/name".
std::vector<std::string> heldOpenIn(const std::string& folder, int pid) {
    std::vector<std::string> held;
    const std::string proc = pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
    auto note = [&](const std::string& link, const std::string& what) {
        char target[4096];
        // readlink adds no closing zero, so the length it returns marks the end. Zero or less
        // covers a descriptor closed in the meantime and a process whose links may not be read.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) return;
        const std::string path(target, static_cast<std::size_t>(n));
        // The slash in the comparison keeps neighbours out: for "/t/a", the path "/t/a/x" matches
        // but "/t/ab" does not.
        if (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0)
            held.push_back(what + " " + path);
    };
    note(proc + "/cwd", "working folder");
    note(proc + "/root", "root");
    // Names are gathered first and the links read after closedir. Looking at this process, the
    // listing's own descriptor is therefore gone before it is examined.
    std::vector<std::string> fds;
    if (DIR* dir = ::opendir((proc + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') fds.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& fd : fds) note(proc + "/fd/" + fd, "fd " + fd);
    return held;
}

std::string dataDir() { return DUNMERE_TEST_DATA; }

std::string buildTreeRoot() { return DUNMERE_TEST_TREES; }

// Empty before isolateEnvironment. The name stays after removeIsolatedHome, although the folder is
// gone.
const std::string& isolatedHome() { return g_home; }

// Call this before threads start and before any code looks up its folders, because a path
// remembered earlier would still point into the real home. The new home itself is made below the
// TMPDIR of the caller, which is replaced at the end.
void isolateEnvironment() {
    std::string tmpl = tmpBase() + "/dunmere-home-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        // Stops the run instead of going on with the user's real folders.
        std::exit(2);
    }
    g_home = buf.data();
    // Made before the variables name them. The runtime folder then gets mode 0700, as
    // XDG_RUNTIME_DIR is meant for its owner alone.
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/run", "/tmp"})
        Poco::File(g_home + sub).createDirectories();
    ::chmod((g_home + "/run").c_str(), 0700);
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (g_home + "/run").c_str(), 1);
    ::setenv("TMPDIR", (g_home + "/tmp").c_str(), 1);
    // Administrator defaults come from this file in tests, never from /etc.
    ::setenv("DUNMERE_DEFAULTS_FILE", (g_home + "/machine-defaults.xml").c_str(), 1);
}

// A failed removal is ignored so that it cannot change the result of the test run.
void removeIsolatedHome() {
    if (g_home.empty()) return;
    try {
        Poco::File(g_home).remove(true);
    } catch (...) {
    }
}

TestServer::TestServer() { start(Options{}); }
TestServer::TestServer(const Options& options) { start(options); }

// Starts the child and returns once its port is known, or throws. Port 0 is requested instead of a
// fixed number, so the real one has to be read from the output.
void TestServer::start(const Options& options) {
    https_ = options.https;
    stateDir_ = state_.path();
    std::vector<std::string> args{DUNMERE_TESTSERVER, "--port", "0", "--state-dir", stateDir_};
    if (https_) args.push_back("--https");
    for (auto& a : options.args) args.push_back(a);
    // These pointers lead into the strings of `args`, so that vector must be complete before they
    // are taken and must live until the spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // The close-on-exec flag keeps both pipe ends out of the child. The copy that dup2 makes as
    // its standard output does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start the test server: " + std::string(std::strerror(rc)));
    }
    pid_ = pid;

    // Read until "PORT <n>\n", or until 30 s (scaled) pass.
    std::string got;
    char buf[256];
    // Polls in slices of 100 ms, so the deadline is checked even while the child prints nothing.
    for (const auto end = deadlineIn(std::chrono::seconds(30)); std::chrono::steady_clock::now() < end;) {
        pollfd p{fds[0], POLLIN, 0};
        int pr = ::poll(&p, 1, 100);
        if (pr == 0) continue;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // The parent has closed its own write end, so a child that exits early shows up here as
        // end of file and not as a wait until the deadline.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        auto pos = got.find("PORT ");
        // Output can arrive in pieces, so the newline is required too: "PORT 80" might be the
        // start of "PORT 8080". The number begins 5 characters after the match.
        if (pos != std::string::npos && got.find('\n', pos) != std::string::npos) {
            port_ = std::atoi(got.c_str() + pos + 5);
            // Looks at what has arrived so far, so the control port is found if it was printed
            // before the port line was complete. Reading stops after this.
            auto cpos = got.find("CONTROL ");
            if (cpos != std::string::npos) controlPort_ = std::atoi(got.c_str() + cpos + 8);
            break;
        }
    }
    ::close(fds[0]);
    // When a constructor throws, its destructor does not run. The child must therefore be killed
    // and reaped here, or it would live on without an owner.
    if (port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("the test server did not report its port; it printed: " + got);
    }
}

// Asks the server to end and gives it 50 looks 20 ms apart, about one second, before SIGKILL.
// waitpid also reaps the child, so no zombie is left, and the last call blocks until it is gone.
TestServer::~TestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            ::usleep(20000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string TestServer::url() const {
    return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string TestServer::caFile() const { return stateDir_ + "/ca.pem"; }

// Sends one request over a connection of its own, in plain HTTP even when the server under test
// speaks HTTPS. With `get` the form becomes the query, otherwise the body. A status other than 200
// throws with the server's text, so callers that ignore the reply still notice a refusal. The 30 s
// timeout is not scaled.
std::string TestServer::control(const std::string& path, const std::map<std::string, std::string>& form, bool get) {
    if (controlPort_ <= 0) throw std::runtime_error("the test server has no control port");
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(controlPort_));
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTMLForm body;
    for (const auto& [name, value] : form) body.set(name, value);
    Poco::Net::HTTPRequest request(get ? "GET" : "POST", path, Poco::Net::HTTPMessage::HTTP_1_1);
    if (get) {
        Poco::URI uri(path);
        for (const auto& [name, value] : form) uri.addQueryParameter(name, value);
        request.setURI(uri.getPathAndQuery());
        session.sendRequest(request);
    } else {
        // Sets the headers that describe the body, so it has to come before sendRequest, which
        // sends the headers and returns the stream for the body.
        body.prepareSubmit(request);
        body.write(session.sendRequest(request));
    }
    Poco::Net::HTTPResponse response;
    std::string text;
    // The reply is read whole before the status is checked, because the exception quotes it.
    Poco::StreamCopier::copyToString(session.receiveResponse(response), text);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("test server control " + path + " refused: " + text);
    return text;
}

void TestServer::addUser(const User& u) {
    control("/_test/users", {{"name", u.name},
                             {"password", u.password},
                             {"devicecode", u.deviceCode},
                             {"devicecodeexpired", u.deviceCodeExpired ? "1" : "0"},
                             {"twofactorcode", u.twoFactorCode},
                             {"deviceaccess", u.deviceAccess}});
}

// Sets the name and password; the other fields go out with the defaults of User.
void TestServer::addUser(const std::string& name, const std::string& password) {
    User u;
    u.name = name;
    u.password = password;
    addUser(u);
}

// Names to remove travel as one field: "a" and "b" become "a,b". The field is left out when there
// are none, and otherwise replaces an entry called "remove" in `fields`.
void TestServer::setStatusFields(const std::map<std::string, std::string>& fields,
                                 const std::vector<std::string>& remove) {
    auto form = fields;
    std::string list;
    for (const auto& r : remove) list += (list.empty() ? "" : ",") + r;
    if (!list.empty()) form["remove"] = list;
    control("/_test/status", form);
}

void TestServer::setPlugins(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
    control("/_test/plugins", {{"names", list}});
}

void TestServer::queueRmcCommand(const std::string& user, const std::string& rid, const std::string& commandId,
                                 const std::string& message, const std::string& payload) {
    control("/_test/rmc",
            {{"user", user}, {"rid", rid}, {"remote_command_id", commandId}, {"message", message}, {"payload", payload}});
}

// rfind with position 0 tests just the start of the line, so "pending 42" gives "42" and lines of
// another kind are passed over.
std::vector<std::string> TestServer::pendingRmcCommands(const std::string& user) {
    std::istringstream in(control("/_test/rmc", {{"user", user}}, true));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("pending ", 0) == 0) out.push_back(line.substr(8));
    return out;
}

// Reads the history and keeps what follows the 6 characters of "acked ", in the order the server
// lists it.
std::vector<std::string> TestServer::acknowledgedRmcCommands(const std::string& user) {
    std::istringstream in(control("/_test/rmc/history", {{"user", user}}, true));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("acked ", 0) == 0) out.push_back(line.substr(6));
    return out;
}

// Takes the number of reports from the history, then fetches them one by one: "reports 3" leads to
// indexes 0, 1 and 2. A report that arrives after the count was read is not included.
std::vector<TestServer::RmcReport> TestServer::rmcReports(const std::string& user) {
    std::istringstream in(control("/_test/rmc/history", {{"user", user}}, true));
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("reports ", 0) == 0) count = std::stoul(line.substr(8));
    std::vector<RmcReport> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = control("/_test/rmc/report", {{"user", user}, {"index", std::to_string(i)}}, true);
        const std::size_t first = text.find('\n');
        const std::size_t second = text.find('\n', first + 1);
        RmcReport report;
        // The first two lines each start with a label of 7 characters. With newlines at 9 and 19,
        // the id is at 7 to 8 and the status at 17 to 18. The message starts at 21, past the
        // newline and one more character, and runs to the end, so it may hold newlines itself.
        report.clientId = text.substr(7, first - 7);
        report.status = text.substr(first + 8, second - first - 8);
        report.message = text.substr(second + 2);
        out.push_back(report);
    }
    return out;
}

// All fields are sent whatever the action is, so values left at their defaults reach the server
// too.
void TestServer::scriptFailure(const Failure& f) {
    control("/_test/fail", {{"path", f.path},
                            {"action", f.action},
                            {"status", std::to_string(f.status)},
                            {"body", f.body},
                            {"records", std::to_string(f.records)},
                            {"delayms", std::to_string(f.delayMs)},
                            {"times", std::to_string(f.times)},
                            {"param", f.param},
                            {"value", f.value}});
}

void TestServer::clearFailures() { control("/_test/fail/clear", {}); }

void TestServer::releaseHeld() { control("/_test/fail/release", {}); }

void TestServer::clearSessions(const std::string& user) { control("/_test/sessions/clear", {{"user", user}}); }

void TestServer::setSessionLife(const std::string& path, int requests) {
    control("/_test/sessions/life", {{"path", path}, {"requests", std::to_string(requests)}});
}

// ---- Transfers ----

void TestServer::putFile(const std::string& path, const std::string& content, long long modified) {
    // The bytes go as the raw request body: no form encoding, no size limit.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(controlPort_));
    session.setTimeout(Poco::Timespan(30, 0));
    // Path and time go into the query, because the body holds nothing but the file.
    // addQueryParameter escapes characters such as "&" in the path.
    Poco::URI uri("/_test/file");
    uri.addQueryParameter("path", path);
    uri.addQueryParameter("modified", std::to_string(modified));
    Poco::Net::HTTPRequest request("PUT", uri.getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
    // The length must be set before sendRequest writes the headers, and it must equal the number
    // of bytes written next. Empty content announces 0.
    request.setContentLength64(static_cast<Poco::Int64>(content.size()));
    session.sendRequest(request).write(content.data(), static_cast<std::streamsize>(content.size()));
    Poco::Net::HTTPResponse response;
    std::string text;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), text);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("test server control PUT /_test/file refused: " + text);
}

std::string TestServer::fileContent(const std::string& path) { return control("/_test/file", {{"path", path}}, true); }

// Asks for the whole tree and filters it here. Keys are relative to `folder`, which is not listed
// itself, and the slash in the prefix keeps "/ab" out of "/a". Each file costs one more request,
// so the result is not a snapshot of a single moment.
std::map<std::string, std::string> TestServer::contentsBelow(const std::string& folder) {
    std::map<std::string, std::string> tree;
    std::istringstream lines(control("/_test/tree", {}, true));
    const std::string prefix = folder + "/";
    std::string line;
    while (std::getline(lines, line)) {
        // "folder|file <path> <size> v<version>"
        const auto kind = line.find(' ');
        // Size and version are found from the right because a path may hold spaces. In "file /a/b
        // c.txt 12 v3" the cuts are at 4, 15 and 18, which leaves "/a/b c.txt".
        const auto version = line.rfind(' ');
        const auto size = version == std::string::npos ? version : line.rfind(' ', version - 1);
        // Skips lines with too few parts. In "x y z" the size cut falls on the first space, so
        // there is no path between them.
        if (kind == std::string::npos || size == std::string::npos || size <= kind) continue;
        const std::string path = line.substr(kind + 1, size - kind - 1);
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string& item = tree[path.substr(prefix.size())];
        if (line.compare(0, kind, "folder") == 0) {
            item = "<dir>";
            continue;
        }
        try {
            // The file may have vanished since the tree was listed; the refusal then becomes a
            // marker instead of failing the whole call.
            item = fileContent(path);
        } catch (const std::runtime_error&) {
            item = "<gone while read>";
        }
    }
    return tree;
}

// A refused request is the answer "not there": exists stays false and the other fields keep their
// defaults.
TestServer::FileInfo TestServer::fileInfo(const std::string& path) {
    FileInfo info;
    std::string text;
    try {
        text = control("/_test/fileinfo", {{"path", path}}, true);
    } catch (const std::runtime_error&) {
        return info;
    }
    info.exists = true;
    std::istringstream in(text);
    std::string key;
    // An unknown key is skipped by itself. Its value is then read as the next key and is passed
    // over too, unless it equals one of the names below.
    while (in >> key) {
        if (key == "size") in >> info.size;
        else if (key == "version") in >> info.version;
        else if (key == "modified") in >> info.modified;
        else if (key == "stored") in >> info.stored;
        else if (key == "ondisk") in >> info.onDisk;
    }
    return info;
}

int TestServer::connectionCount() {
    std::istringstream in(control("/_test/connections", {}, true));
    std::string key;
    // Stays -1 when the reply is empty or holds a key alone, so a missing number cannot pass for a
    // count of 0.
    int count = -1;
    in >> key >> count;
    return count;
}

void TestServer::setTransferOptions(const std::map<std::string, std::string>& options) {
    control("/_test/transfers", options);
}

// Reads the log file afresh on each call, without asking the server, and keeps its order. An empty
// `path` selects all requests; otherwise the path must match exactly, with the query left aside.
// No log file means no requests.
std::vector<LoggedRequest> TestServer::requests(const std::string& path) const {
    // Entries of the server's request log: "REQUEST <n>" LF, n bytes, LF (RequestLog.h). A last
    // entry still being written is left out.
    const std::string log = Poco::File(stateDir_ + "/requests.log").exists() ? readFile(stateDir_ + "/requests.log")
                                                                              : std::string();
    std::vector<LoggedRequest> out;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t lineEnd = log.find('\n', at);
        if (lineEnd == std::string::npos || log.compare(at, 8, "REQUEST ") != 0) break;
        // The length decides where an entry ends, so line breaks inside a body do no harm. In
        // "REQUEST 5", newline, "abcde", newline, the line ends at 9, the bytes start at 10 and
        // the next entry at 16.
        const std::size_t size = std::stoul(log.substr(at + 8, lineEnd - at - 8));
        if (lineEnd + 1 + size > log.size()) break;
        LoggedRequest r;
        r.raw = log.substr(lineEnd + 1, size);
        at = lineEnd + 1 + size + 1;
        // Head and body part at the first blank line, whose 4 characters belong to neither.
        // Without one, the whole entry is head and the body is empty.
        auto headEnd = r.raw.find("\r\n\r\n");
        std::string head = r.raw.substr(0, headEnd);
        r.body = headEnd == std::string::npos ? "" : r.raw.substr(headEnd + 4);
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        // getline stops at the line feed, so the carriage return before it is still there and
        // would end up in the version or a header value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream first(line);
        first >> r.method >> r.uri >> r.version;
        // "/a?x=1" gives "/a"; without a question mark find returns npos and the whole address is
        // kept.
        r.path = r.uri.substr(0, r.uri.find('?'));
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(": ");
            if (colon == std::string::npos) continue;
            // Repeated headers are all kept, in the order they came.
            r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        if (path.empty() || r.path == path) out.push_back(std::move(r));
    }
    return out;
}

// Ignores case and returns the first match. A missing header and an empty one both give an empty
// string; hasHeader tells them apart.
std::string LoggedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (Poco::icompare(n, name) == 0) return v;
    return "";
}

bool LoggedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (Poco::icompare(h.first, name) == 0) return true;
    return false;
}

// Shared by a LogCapture and the channel, so a message still on its way can finish after the
// capture has been destroyed. The mutex guards the lines and the hook. The source is set before
// the capture is attached and does not change afterwards, so it is read without the lock.
struct LogCapture::Impl {
    mutable Poco::FastMutex mutex;
    std::string source;
    std::vector<Line> lines;
    std::function<void(const Line&)> hook;
    void log(const Poco::Message& msg) {
        // An empty source takes the lines of all loggers. Otherwise the name must be equal, so
        // child loggers are left out.
        if (!source.empty() && msg.getSource() != source) return;
        const Line line{static_cast<int>(msg.getPriority()), msg.getText()};
        std::function<void(const Line&)> call;
        {
            Poco::FastMutex::ScopedLock lock(mutex);
            lines.push_back(line);
            call = hook;
        }
        // Called after the lock is released, on the thread that logged. FastMutex is not
        // recursive, so a hook that asked for lines() under the lock would hang.
        if (call) call(line);
    }
};

// The hook sees lines logged from now on; earlier ones are not replayed. A call already under way
// may still use the hook it replaces.
void LogCapture::onLine(std::function<void(const Line&)> hook) {
    Poco::FastMutex::ScopedLock lock(impl_->mutex);
    impl_->hook = std::move(hook);
}

namespace {
// Sets the flag when the thread that holds it ends. Destructors of thread_local objects run before
// join returns, so code that joins finds the flag set. Code that does not wait has half a second
// in which it still reads false.
struct ThreadEndMark {
    std::shared_ptr<std::atomic<bool>> ended;
    ~ThreadEndMark() {
        if (!ended) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ended->store(true);
    }
};
thread_local ThreadEndMark t_threadEnd;
}  // namespace

// Must run on the thread to be watched, as the mark belongs to the calling thread. A second call
// replaces the flag of the first.
void markThreadEnd(std::shared_ptr<std::atomic<bool>> ended) { t_threadEnd.ended = std::move(ended); }

namespace {

// The loggers' channel once a capture has been made. Captures attach to it and leave it; it is
// never replaced by them, so a thread that logs while a capture comes or goes never writes into
// a channel that is being destroyed. Every line also goes on to the channel the loggers had when
// it was put in place (the runner's log file, for one).
class ForwardingChannel : public Poco::Channel {
public:
    // Copies the list and the next channel under the lock and delivers without it, so a hook may
    // log or create a capture. The copies keep both alive meanwhile; a capture that has just been
    // detached may get one last line.
    void log(const Poco::Message& msg) override {
        std::vector<std::shared_ptr<LogCapture::Impl>> captures;
        Poco::Channel::Ptr next;
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            captures = captures_;
            next = next_;
        }
        for (const auto& capture : captures) capture->log(msg);
        if (next) next->log(msg);
    }
    // Makes this channel every logger's (a test may have given one logger a channel of its own);
    // the root logger's channel, when it is another, is where lines go on to.
    void install() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        const Poco::Channel::Ptr current = Poco::Logger::root().getChannel();
        // When this channel is already the root's, next_ must stay: pointing it at itself would
        // send each line round without end.
        if (current.get() != this) next_ = current;
        // The `true` makes the pointer take a reference of its own, so letting it go does not use
        // up the one from `new`. The empty name stands for the root logger and all below it.
        Poco::Logger::setChannel("", Poco::Channel::Ptr(this, true));
    }
    void attach(const std::shared_ptr<LogCapture::Impl>& capture) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        captures_.push_back(capture);
    }
    void detach(const std::shared_ptr<LogCapture::Impl>& capture) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        captures_.erase(std::remove(captures_.begin(), captures_.end(), capture), captures_.end());
    }

private:
    Poco::FastMutex mutex_;
    std::vector<std::shared_ptr<LogCapture::Impl>> captures_;
    Poco::Channel::Ptr next_;
};

// Made once and never released: loggers of any thread may hold it until the process ends.
ForwardingChannel& forwardingChannel() {
    static ForwardingChannel* const channel = new ForwardingChannel;
    return *channel;
}

// The loggers' level before the first living capture raised it, and how many captures live.
Poco::FastMutex g_levelMutex;
// Both values are guarded by g_levelMutex.
int g_captures = 0;
int g_oldRootLevel = Poco::Message::PRIO_INFORMATION;

}  // namespace

// Attaches before installing, so that the capture is on the list by the time loggers are pointed
// at the channel. All loggers are raised to trace level even when one name is given, as the choice
// by name is made in Impl::log.
LogCapture::LogCapture(const std::string& loggerName) : impl_(std::make_shared<Impl>()) {
    impl_->source = loggerName;
    ForwardingChannel& forwarding = forwardingChannel();
    forwarding.attach(impl_);
    forwarding.install();
    Poco::FastMutex::ScopedLock lock(g_levelMutex);
    // The first capture alone saves the level. A second one would find trace there and save that
    // as the old level.
    if (g_captures++ == 0) g_oldRootLevel = Poco::Logger::root().getLevel();
    Poco::Logger::setLevel("", Poco::Message::PRIO_TRACE);
}

// Captures may end in any order: with two alive, the first to go leaves trace on, and the last
// brings the saved level back for all loggers. The channel stays installed.
LogCapture::~LogCapture() {
    forwardingChannel().detach(impl_);
    Poco::FastMutex::ScopedLock lock(g_levelMutex);
    if (--g_captures == 0) Poco::Logger::setLevel("", g_oldRootLevel);
}

// Returns a copy taken under the lock, so callers can walk it while other threads go on logging.
std::vector<LogCapture::Line> LogCapture::lines() const {
    Poco::FastMutex::ScopedLock lock(impl_->mutex);
    return impl_->lines;
}

std::string LogCapture::text() const {
    std::string out;
    for (const auto& l : lines()) out += l.text + "\n";
    return out;
}

// Searches the joined text, so a part that contains a newline can match across two lines.
bool LogCapture::contains(const std::string& part) const { return text().find(part) != std::string::npos; }

// The priority must be equal; more severe lines are not included.
std::vector<std::string> LogCapture::texts(int priority) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
        if (l.priority == priority) out.push_back(l.text);
    return out;
}

// Counts lines, not occurrences: a line that holds the part twice adds 1.
int LogCapture::count(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines())
        if (l.text.find(part) != std::string::npos) ++n;
    return n;
}

// Both conditions must hold for the same line, so a part cannot match across lines here.
bool LogCapture::contains(int priority, const std::string& part) const {
    for (const auto& l : lines())
        if (l.priority == priority && l.text.find(part) != std::string::npos) return true;
    return false;
}

// ---- Remote operations -----------------------------------------------------------------------

namespace {

// Newlines part the items, so an item must not contain one itself. An empty list gives an empty
// string.
std::string joinLines(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "\n") + i;
    return out;
}

// "<key>\t<value>" lines with "\\", "\t" and "\n" escaped in values.
std::vector<std::pair<std::string, std::string>> keyValueLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        // Without a tab the whole line is the key and the value stays empty.
        std::string key = line.substr(0, tab), value;
        if (tab != std::string::npos) {
            for (size_t i = tab + 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    // The increment uses up the escaped character, so two backslashes followed by
                    // "n" give one backslash and an "n", not a line break. A lone backslash at the
                    // end of the line is kept as it is.
                    char c = line[++i];
                    value += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                } else {
                    value += line[i];
                }
            }
        }
        out.emplace_back(key, value);
    }
    return out;
}

}  // namespace

void TestServer::makeFolder(const std::string& path) { control("/_test/folders", {{"path", path}}); }

// A refusal throws here instead of giving an empty map. If a key comes twice, the later value
// stays.
std::map<std::string, std::string> TestServer::item(const std::string& path) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : keyValueLines(control("/_test/item", {{"path", path}}, true))) out[k] = v;
    return out;
}

void TestServer::setProfile(const std::string& user, const std::string& email, const std::string& displayName) {
    control("/_test/profile", {{"user", user}, {"email", email}, {"displayname", displayName}});
}

void TestServer::setImage(const std::string& kind, const std::string& user, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes must be unsigned, or those from 0x80 up could be negative and index outside the
    // digits. 0xAB gives 10 and 11, so "ab".
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    control("/_test/images", {{"kind", kind}, {"user", user}, {"hex", hex}});
}

void TestServer::setRenameBusyAnswers(int count) { control("/_test/renamebusy", {{"count", std::to_string(count)}}); }

void TestServer::setListingEncoding(const std::string& encoding) {
    control("/_test/listing", {{"encoding", encoding}});
}

// Both lists are sent each time, an empty one as an empty field; "a" and "b" travel as "a,b".
void TestServer::leaveOutItemFields(const std::vector<std::string>& fileInfo,
                                    const std::vector<std::string>& listing) {
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : ",") + n;
        return text;
    };
    control("/_test/itemfields", {{"fileinfo", joined(fileInfo)}, {"listing", joined(listing)}});
}

void TestServer::setModifiedAsUtc(bool utc) {
    control("/_test/itemfields", {{"modified", utc ? "utc" : "display"}});
}

void TestServer::lockAs(const std::string& path, const std::string& user) {
    control("/_test/lock", {{"path", path}, {"user", user}});
}

// Paths are parted by newlines, so a comma in a path does not split it.
void TestServer::setFavoriteList(const std::string& user, const std::string& id, const std::string& name,
                                 const std::vector<std::string>& paths, const std::string& type) {
    control("/_test/favorites", {{"user", user}, {"id", id}, {"name", name}, {"type", type}, {"paths", joinLines(paths)}});
}

// Users and groups go as newline lists like the favorite paths, and an empty list is sent as an
// empty field.
void TestServer::setAcl(const std::string& path, const std::string& owner, bool inherit,
                        const std::vector<std::string>& users, const std::vector<std::string>& groups) {
    control("/_test/acl", {{"path", path},
                           {"owner", owner},
                           {"inherit", inherit ? "1" : "0"},
                           {"users", joinLines(users)},
                           {"groups", joinLines(groups)}});
}

// A "mail" line opens a new map and the lines after it fill that map until the next one. The keys
// mail, to, subject, mail, to therefore give two maps with two entries and one. Lines before the
// first "mail" are dropped, as there is no map to hold them.
std::vector<std::map<std::string, std::string>> TestServer::outbox() {
    std::vector<std::map<std::string, std::string>> out;
    for (auto& [k, v] : keyValueLines(control("/_test/outbox", {}, true))) {
        if (k == "mail")
            out.emplace_back();
        else if (!out.empty())
            out.back()[k] = v;
    }
    return out;
}

}  // namespace dunmere::test
