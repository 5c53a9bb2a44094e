#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/File.h>

extern char** environ;

namespace dunmere::test {

namespace {
std::string tmpBase() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? t : "/tmp";
}
std::string g_home;
}  // namespace

TempDir::TempDir() {
    std::string tmpl = tmpBase() + "/dunmere-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = buf.data();
}

TempDir::~TempDir() {
    try {
        // Folders made read-only by a test would stop the removal: give the owner rights back.
        Poco::File f(path_);
        if (f.exists()) {
            std::vector<std::string> stack{path_};
            while (!stack.empty()) {
                std::string p = stack.back();
                stack.pop_back();
                struct stat st;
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

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name), active_(true) {
    if (const char* o = std::getenv(name.c_str())) {
        hadOld_ = true;
        old_ = o;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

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
    o.active_ = false;
}

ScopedEnv::~ScopedEnv() {
    if (!active_) return;
    if (hadOld_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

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
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) { Poco::File(path).createDirectories(); }

std::string dataDir() { return DUNMERE_TEST_DATA; }

const std::string& isolatedHome() { return g_home; }

void isolateEnvironment() {
    std::string tmpl = tmpBase() + "/dunmere-home-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_home = buf.data();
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

void removeIsolatedHome() {
    if (g_home.empty()) return;
    try {
        Poco::File(g_home).remove(true);
    } catch (...) {
    }
}

TestServer::TestServer() { start(Options{}); }
TestServer::TestServer(const Options& options) { start(options); }

void TestServer::start(const Options& options) {
    https_ = options.https;
    stateDir_ = state_.path();
    std::vector<std::string> args{DUNMERE_TESTSERVER, "--port", "0", "--state-dir", stateDir_};
    if (https_) args.push_back("--https");
    for (auto& a : options.args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start the test server: " + std::string(std::strerror(rc)));
    }
    pid_ = pid;

    // Read until "PORT <n>\n" or 30 s pass.
    std::string got;
    char buf[256];
    for (int waited = 0; waited < 300;) {
        pollfd p{fds[0], POLLIN, 0};
        int pr = ::poll(&p, 1, 100);
        if (pr == 0) {
            ++waited;
            continue;
        }
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        auto pos = got.find("PORT ");
        if (pos != std::string::npos && got.find('\n', pos) != std::string::npos) {
            port_ = std::atoi(got.c_str() + pos + 5);
            break;
        }
    }
    ::close(fds[0]);
    if (port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("the test server did not report its port; it printed: " + got);
    }
}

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

}  // namespace dunmere::test
