#include "platform/Launcher.h"

#include <cstring>
#include <mutex>
#include <thread>

#include <gio/gio.h>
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

std::string containingFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool Launcher::reveal(const std::string& path, std::string* error) {
    if (path.empty()) {
        if (error) *error = "nothing to reveal";
        return false;
    }
    return open(containingFolder(path), error);
}

bool SystemLauncher::reveal(const std::string& path, std::string* error) {
    if (path.empty()) {
        if (error) *error = "nothing to reveal";
        return false;
    }
    GError* gerror = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &gerror);
    if (uri) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
        if (bus) {
            const gchar* uris[] = {uri, nullptr};
            // The bus starts a file manager that implements the interface when none runs.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                &gerror);
            if (reply) g_variant_unref(reply);
            g_object_unref(bus);
            if (reply) {
                g_free(uri);
                return true;
            }
        }
        g_free(uri);
    }
    if (gerror) g_error_free(gerror);
    return open(containingFolder(path), error);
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
