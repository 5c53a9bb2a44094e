/*
 * Gives the benchmark programs their plumbing: options, timing, child processes, memory figures
 * from /proc, file helpers and the test server. Failures travel as exceptions, which runMain turns
 * into a message and an exit code when they escape the body. Children are started with posix_spawn
 * on pointer arrays that borrow from strings, so those strings must stay alive and unchanged until
 * the call returns. TestServer learns its ports from its child's output and then talks to it
 * through controlCall, which needs only the control port.
 */
#include "BenchSupport.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace bench {

// Unlike assert this runs in every build, so callers may put the call that does the work inside
// the condition.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void parseOptions(int argc, char** argv,
                  const std::function<bool(const std::string& option, const std::function<std::string()>& value)>& handle,
                  int* runs, std::string* dir, bool* keep) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Holds `i` by reference, so taking the value also moves the loop past it: for "--runs 5"
        // at i = 1 it returns "5" and leaves i at 2, and the loop goes on at 3. Each call takes
        // one more argument, so an option calls it once.
        const std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            return argv[++i];
        };
        // The shared options are tested before `handle`, which therefore sees "--runs", "--dir" or
        // "--keep" only when the matching pointer is null. An empty argument does not start with
        // "-" and is refused like a stray word.
        if (a == "--help" || a == "-h")
            throw HelpRequested();
        else if (a.compare(0, 1, "-") != 0)
            throw UsageError("unexpected argument " + a + " (every setting is an option)");
        else if (runs && a == "--runs")
            *runs = static_cast<int>(numberOption(a, value()));
        else if (dir && a == "--dir")
            *dir = value();
        else if (keep && a == "--keep")
            *keep = true;
        else if (!handle(a, value))
            throw UsageError("unknown argument " + a);
    }
}

long long numberOption(const std::string& option, const std::string& text, long long min) {
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        // No digits, or a number too large for long long: a count of zero makes the test below
        // refuse it.
        used = 0;
    }
    // stoll stops at the first foreign character and accepts leading blanks and a sign. "12x"
    // fails because only 2 of 3 characters were used; " 5", "+5" and "-5" fail on the first
    // character.
    if (text.empty() || used != text.size() || !std::isdigit(static_cast<unsigned char>(text[0])))
        throw UsageError(option + " takes a whole number, not \"" + text + "\"");
    if (n < min) throw UsageError(option + " takes a number of at least " + std::to_string(min));
    return n;
}

int runMain(const char* name, const std::string& usage, const std::function<int()>& body) {
    try {
        return body();
    } catch (const HelpRequested&) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    } catch (const UsageError& e) {
        // Must be caught before std::exception, its base, or usage mistakes would end with 1. A
        // usage text without a line break is printed whole, since find then gives npos.
        std::fprintf(stderr, "%s: %s\n%s\n", name, e.what(), usage.substr(0, usage.find('\n')).c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

double seconds(const std::function<void()>& work) {
    // The steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it gives the upper
// of the two middle values: of 4 values, index 2, the third smallest.
double median(std::vector<double> values) {
    check(!values.empty(), "median of nothing");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// With `runs` at zero or below nothing is timed, and the check in the other overload throws.
double median(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(seconds(work));
    return median(times);
}

std::string tempBase() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

namespace {

// Starts the program (searched on PATH unless `exact`) and waits; see runProcess.
int spawnAndWait(const std::string& program, bool exact, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, Output output, std::string* captured) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    // The added variables come first and inherited ones of the same name stay behind them;
    // startProcess drops those instead.
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    vars.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::Discard) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (output == Output::Capture) {
        // Close-on-exec keeps both pipe ends out of the started program. The copy that dup2 makes
        // on descriptor 1 does not carry the flag, so standard output stays open there.
        check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    pid_t pid = -1;
    const int rc = exact ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), vars.data())
                         : ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading: while it is open, read would never report
    // the end of the output.
    if (fds[1] >= 0) ::close(fds[1]);
    if (rc != 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    if (fds[0] >= 0) {
        char buf[4096];
        ssize_t n;
        // Reads to the end before waiting. A child with more output than the pipe holds would
        // otherwise block on its write while this process waits for it to exit.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            if (captured) captured->append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, Output output,
               std::string* captured) {
    return spawnAndWait(argv.at(0), false, argv, env, output, captured);
}

std::string runSelf(const std::vector<std::string>& args) {
    std::string out;
    // /proc/self/exe names the running binary whatever the working directory or PATH. `args` is
    // the child's whole argv, so args[1] is the first real argument, which the error message
    // shows.
    const int rc = spawnAndWait("/proc/self/exe", true, args, {}, Output::Capture, &out);
    check(rc == 0, "the measurement " + (args.size() > 1 ? args[1] : std::string()) + " failed: " + out);
    return out;
}

pid_t startProcess(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outputFile) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    // Cuts at the "=": "HOME=/x" gives "HOME".
    auto nameOf = [](const char* var) { return std::string(var, std::strcspn(var, "=")); };
    std::vector<std::string> names;
    for (const auto& e : env) names.push_back(nameOf(e.c_str()));
    std::vector<char*> vars;
    for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    // Inherited variables stay unless `env` names them, so a name given once appears once in the
    // child's environment.
    for (char** e = environ; *e; ++e)
        if (std::find(names.begin(), names.end(), nameOf(*e)) == names.end()) vars.push_back(*e);
    vars.push_back(nullptr);

    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(out >= 0, "cannot create " + outputFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // Both streams share one open file and thus one offset, so their writes follow each other
    // instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argp.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    // posix_spawn returns the error number, so the message is made from rc and not from errno.
    check(rc == 0, "cannot start " + path + ": " + std::strerror(rc));
    return pid;
}

namespace {
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

int waitProcess(pid_t pid) {
    int status = 0;
    // A signal handled here can interrupt the wait, which is then repeated; any other error, such
    // as a pid that is no child of this process, gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exitStatus(status);
}

bool processEnded(pid_t pid, int& status) {
    int raw = 0;
    // WNOHANG gives 0 while the child still runs, and `status` is then left untouched. Once this
    // has returned true the pid is used up and must not be waited for again.
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = exitStatus(raw);
    return true;
}

namespace {
// Finds the line starting with "<field>:" and reads its number; atol skips the blanks before it
// and stops at the unit. The colon keeps a field from matching a longer name. An unreadable file
// or absent field gives 0.
long statusFieldKb(const std::string& file, const char* field) {
    std::ifstream in(file);
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}
}  // namespace

long statusKb(const char* field) { return statusFieldKb("/proc/self/status", field); }

long statusKb(pid_t pid, const char* field) {
    return statusFieldKb("/proc/" + std::to_string(pid) + "/status", field);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void resetPeak() {
    // The text reaches the kernel when the stream closes at the end of the function, so the peak
    // is reset by the time this returns.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
}

long peakRiseKb(const std::function<void()>& work) {
    resetPeak();
    // Read after the reset and before the work: with 10000 KiB resident now and a peak of 14000
    // the rise is 4000. Memory already resident that the work reuses does not show.
    const long before = statusKb("VmRSS");
    work();
    return statusKb("VmHWM") - before;
}

std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    // The 1 gives seed 0 a nonzero state; xorshift would turn a zero state into zeros for good.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last step copies only what is left: a size of 20 takes 8, 8 and 4 bytes.
        std::memcpy(&out[i], &x, std::min<std::size_t>(8, size - i));
    }
    return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "cannot create " + path);
    // The bytes must go out in a single write; a short count is reported as a failure and not
    // continued.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    check(n == static_cast<ssize_t>(bytes.size()), "cannot write " + path);
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Files of different length show here at the latest in the last block. Two counts of zero
        // mean that both ended without a difference.
        if (fa.gcount() != fb.gcount()) return false;
        if (fa.gcount() == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
    }
}

TestServer::TestServer(const std::string& program, const std::string& stateDir, bool https,
                       const std::string& user) {
    int fds[2];
    check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
    std::vector<std::string> argv{program, "--port", "0", "--state-dir", stateDir, "--user", user};
    if (https) argv.push_back("--https");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) ::close(fds[0]);
    check(rc == 0, "cannot start the test server");
    std::string got;
    char buf[256];
    // A read may end in the middle of a line, so "PORT 41" is not taken as the number until its
    // line break has arrived.
    while (got.find("PORT ") == std::string::npos || got.find('\n', got.find("PORT ")) == std::string::npos) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // Closed before the check throws. No bytes means that the server closed its output,
        // normally by ending, before it reported a port.
        if (n <= 0) ::close(fds[0]);
        check(n > 0, "the test server did not start");
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    port = std::atoi(got.c_str() + got.find("PORT ") + 5);
    controlPort = std::atoi(got.c_str() + got.find("CONTROL ") + 8);
    url = (https ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port);
    caFile = stateDir + "/ca.pem";
}

// Waits after the signal, so the child is gone and reaped before the caller goes on, for instance
// to remove its state folder.
TestServer::~TestServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string TestServer::control(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& params) const {
    return controlCall(controlPort, method, path, params);
}

std::int64_t TestServer::remoteSize(const std::string& path) const {
    const std::string info = control("GET", "/_test/fileinfo", {{"path", path}});
    return std::atoll(info.c_str() + info.find("size ") + 5);
}

std::string controlCall(int controlPort, const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& params) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(controlPort));
    Poco::URI uri(path);
    // Poco percent-encodes names and values here, so paths with blanks or "&" can be passed as
    // they are.
    for (const auto& [k, v] : params) uri.addQueryParameter(k, v);
    Poco::Net::HTTPRequest request(method, uri.getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentLength(0);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string text;
    // The body is read before the status is checked, so that the server's own text lands in the
    // exception.
    Poco::StreamCopier::copyToString(session.receiveResponse(response), text);
    check(response.getStatus() == 200, "control " + path + ": " + text);
    return text;
}

}  // namespace bench
