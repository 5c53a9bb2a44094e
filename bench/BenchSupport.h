// What the benchmark programs share: timing, child processes (curl, find, the program itself for a
// measurement in a fresh process), peak memory, small file helpers, and the test server
// (tests/testserver) run as a child process on loopback.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

void check(bool ok, const std::string& what);

// A command line the benchmark cannot run with (runMain answers it with the usage and exit 2), and
// a request for the usage ("--help", "-h"; runMain prints it and ends with 0).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct HelpRequested {};

// Walks the command line: `handle(option, value)` is called for each option, where `value()` takes
// the argument after it (a UsageError when there is none); an option `handle` refuses (false) and
// any argument that is no option are UsageErrors. The options every benchmark knows, "--runs N",
// "--dir DIR" and "--keep", are handled here when `runs`, `dir` and `keep` are given. Folders are
// taken from options only: a stray word never becomes a folder the benchmark fills.
void parseOptions(int argc, char** argv,
                  const std::function<bool(const std::string& option, const std::function<std::string()>& value)>& handle,
                  int* runs = nullptr, std::string* dir = nullptr, bool* keep = nullptr);
// The whole number an option was given, at least `min`; a UsageError naming the option otherwise.
long long numberOption(const std::string& option, const std::string& text, long long min = 1);

// A benchmark's main around `body`: "--help" prints `usage` (its first line "usage: ...") on
// standard output and gives 0; a UsageError prints "<name>: <reason>" and the usage line on standard
// error and gives 2; any other exception prints "<name>: <reason>" and gives 1.
int runMain(const char* name, const std::string& usage, const std::function<int()>& body);

double seconds(const std::function<void()>& work);
double median(std::vector<double> values);
// The median time of `runs` runs of the work.
double median(int runs, const std::function<void()>& work);

// $TMPDIR, or /tmp.
std::string tempBase();

// Where a child's standard output goes.
enum class Output { Inherit, Discard, Capture };

// Starts argv (found on PATH) with `env` added to the environment and waits for it; its exit
// status, -1 when it did not exit normally. With Output::Capture its standard output lands in
// `captured`.
int runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               Output output = Output::Inherit, std::string* captured = nullptr);
// This program again with the arguments (argv[0] is the program's own); what it printed. Throws
// when it fails. For a measurement that needs a fresh process: memory freed by earlier work
// would be reused without showing in its peak.
std::string runSelf(const std::vector<std::string>& args);

// Starts the program at `path` with `env` ("NAME=value") in place of those names in this
// process's environment, its standard output and error going to `outputFile`, without waiting
// for it; its process id. Throws when it cannot be started.
pid_t startProcess(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outputFile);
// Waits for a process started by startProcess: its exit status, -1 when a signal ended it.
int waitProcess(pid_t pid);
// Whether it has ended (it is then reaped: `status` as waitProcess gives it).
bool processEnded(pid_t pid, int& status);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKb(const char* field);
// The same of another process of this user; 0 when it cannot be read.
long statusKb(pid_t pid, const char* field);
// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverage();
// Resets the process's peak resident size to its current size.
void resetPeak();
// The rise of the peak resident size above the resident size before the work, in KiB.
long peakRiseKb(const std::function<void()>& work);

// Bytes of xorshift noise, the same for the same seed.
std::string noise(std::size_t size, std::uint64_t seed);
// Writes the bytes to a new file (or replaces it).
void writeBytes(const std::string& path, const std::string& bytes);
bool sameFiles(const std::string& a, const std::string& b);

// The test server as a child process, listening on 127.0.0.1 with one user. Stopped with the
// object.
class TestServer {
public:
    TestServer(const std::string& program, const std::string& stateDir, bool https,
               const std::string& user = "alice:secret");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // A call of the control API (parameters in the query string); the reply text. Throws on a
    // status other than 200.
    std::string control(const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& params = {}) const;
    std::int64_t remoteSize(const std::string& path) const;

    int port = 0;
    int controlPort = 0;
    std::string url;
    std::string caFile;

private:
    pid_t pid_ = -1;
};

// The control API of a server already running (in another process of the benchmark).
std::string controlCall(int controlPort, const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& params = {});

}  // namespace bench
