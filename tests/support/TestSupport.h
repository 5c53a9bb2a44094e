// Helpers shared by every test program: temporary folders, environment overrides, small file
// helpers and the launcher of the local test server.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dunmere::test {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const;

private:
    std::string path_;
};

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

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void makeDirs(const std::string& path);

// The folder of test fixtures checked in under tests/data.
std::string dataDir();

// The per-process home that TestMain sets up: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR all point inside it, so no test touches the
// real user's files.
const std::string& isolatedHome();
void isolateEnvironment();
void removeIsolatedHome();

// The local test server (tests/testserver) running as a child process on 127.0.0.1.
// It is started with "--port 0" and the given extra arguments; the constructor waits until the
// server prints its "PORT <n>" line. The destructor stops it.
class TestServer {
public:
    struct Options {
        bool https = false;
        std::vector<std::string> args;   // further command-line arguments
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

private:
    void start(const Options& options);
    TempDir state_;
    std::string stateDir_;
    int port_ = 0;
    bool https_ = false;
    int pid_ = -1;
};

}  // namespace dunmere::test
