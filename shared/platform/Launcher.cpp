#include "platform/Launcher.h"

#include <cstring>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<Launcher> g_launcher;
}  // namespace

bool SystemLauncher::open(const std::string& target, std::string* error) {
    if (target.empty()) {
        if (error) *error = "nothing to open";
        return false;
    }
    // "--" is not understood by xdg-open; a target starting with '-' would read as an option.
    if (target[0] == '-') return run({"xdg-open", "./" + target}, error);
    return run({"xdg-open", target}, error);
}

bool SystemLauncher::run(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "no program given";
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    // Reap the child when it ends so it does not linger as a zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

Launcher& launcher() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_launcher) g_launcher = std::make_shared<SystemLauncher>();
    return *g_launcher;
}

void setLauncher(std::shared_ptr<Launcher> replacement) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_launcher = std::move(replacement);
}

}  // namespace Platform
