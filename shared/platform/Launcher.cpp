/*
 * Opens targets, starts programs, shows items in the file manager and judges whether opening a
 * file could run it. In SystemLauncher the plain calls pass an empty watcher to the watched ones;
 * opening goes through xdg-open and ends in runWatched, which spawns the program and leaves a
 * detached thread to wait for it. Revealing asks the file manager over the session bus first and
 * falls back to opening the containing folder. launcher() hands out one shared instance, made on
 * first use unless setLauncher has put another in place.
 */
#include "platform/Launcher.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

namespace {
// Guards the pointer g_launcher only, not the calls made on the launcher it points to.
std::mutex g_mutex;
std::shared_ptr<Launcher> g_launcher;
}  // namespace

// The base watched calls drop the watcher, so it is never told of an end; a launcher that can see
// ends overrides them. SystemLauncher's plain calls lead to its watched ones, so without its
// overrides the two would call each other endlessly.
bool Launcher::openWatched(const std::string& target, const EndWatcher&, std::string* error) {
    return open(target, error);
}

bool Launcher::runWatched(const std::vector<std::string>& argv, const EndWatcher&, std::string* error) {
    return run(argv, error);
}

bool SystemLauncher::open(const std::string& target, std::string* error) {
    return openWatched(target, nullptr, error);
}

bool SystemLauncher::openWatched(const std::string& target, const EndWatcher& ended, std::string* error) {
    if (target.empty()) {
        if (error) *error = "nothing to open";
        return false;
    }
    // "--" is not understood by xdg-open; a target starting with '-' would read as an option.
    if (target[0] == '-') return runWatched({"xdg-open", "./" + target}, ended, error);
    return runWatched({"xdg-open", target}, ended, error);
}

bool SystemLauncher::run(const std::vector<std::string>& argv, std::string* error) {
    return runWatched(argv, nullptr, error);
}

// True means only that the program started; how it went is told to the watcher alone. The
// arguments go to the program as they stand, with no shell in between.
bool SystemLauncher::runWatched(const std::vector<std::string>& argv, const EndWatcher& ended,
                                std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "no program given";
        return false;
    }
    // The pointers borrow the strings in argv, which outlive the spawn call. The array must end
    // with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself instead of setting errno, so rc is what gets
    // turned into text.
    if (rc != 0) {
        if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    // Reap the child when it ends so it does not linger as a zombie.
    std::thread([pid, ended, program = argv[0]] {
        // This runs after runWatched may have returned, which is why the lambda holds its own
        // copies of the pid, the watcher and the program name.
        int status = 0;
        pid_t got = ::waitpid(pid, &status, 0);
        while (got < 0 && errno == EINTR) got = ::waitpid(pid, &status, 0);
        // The wait comes first because the child must be reaped even when nobody watches. The
        // watcher runs on this thread, not the caller's, and its flag is true only for a normal
        // exit with a non-zero status: status 3 gives true, while status 0 or a signal gives
        // false.
        if (!ended) return;
        if (got != pid)
            ended(false, program + ": its end could not be seen: " + std::strerror(errno));
        else if (WIFEXITED(status))
            ended(WEXITSTATUS(status) != 0,
                  program + " exited with status " + std::to_string(WEXITSTATUS(status)));
        else
            ended(false, program + " ended by signal " + std::to_string(WTERMSIG(status)));
    }).detach();
    return true;
}

namespace {

// Types the desktop starts or installs when asked to open them. A kind listed here covers the
// kinds derived from it (application/x-executable: ELF programs, shell, Python, Perl and other
// scripts). GIO's own g_content_type_can_be_executable is no help alone: it is true for every
// text file, so it would keep the user from opening a plain note.
const char* const kRunningTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-desktop",
    "application/x-java-archive",
    "application/x-java",
    "application/x-java-jnlp-file",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/vnd.appimage",
    "application/x-ms-dos-executable",
    "application/x-msi",
    "application/x-python-bytecode",
};

bool runningType(const char* type) {
    if (!type) return false;
    for (const char* running : kRunningTypes)
        if (g_content_type_is_a(type, running)) return true;
    return false;
}

// The type GIO guesses from the name, the bytes or both (either may be null).
std::string guessType(const char* name, const unsigned char* data, std::size_t size) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name, data, size, &uncertain);
    std::string out = type ? type : "";
    g_free(type);
    return out;
}

// The suffix must be given in lower case, as the name already is; the size test keeps the
// subtraction from wrapping on short names.
bool endsWithSuffix(const std::string& lower, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
}

}  // namespace

// Answers true whenever it cannot tell, so a file that cannot be opened, read or typed counts as
// running. The bytes come from path, while the type by name and the endings are judged from name.
bool runsWhenOpened(const std::string& path, const std::string& name) {
    // A trailing dot or space hides the real ending: "setup.exe." would not match ".exe" below.
    if (name.empty() || std::isspace(static_cast<unsigned char>(name.back())) || name.back() == '.') return true;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Windows programs and batch files, which GIO cannot always tell from their content.
    for (const char* suffix : {".exe", ".bat", ".cmd", ".appimage", ".desktop", ".sh"})
        if (endsWithSuffix(lower, suffix)) return true;

    // O_NOFOLLOW makes a link fail here, and O_NONBLOCK keeps a FIFO without a writer from
    // blocking the open. The type and mode are then read from the descriptor, so they belong to
    // the same file as the bytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
        ::close(fd);
        return true;
    }
    unsigned char head[4096];
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got < 0) return true;
    const std::size_t size = static_cast<std::size_t>(got);
    // The system starts a file beginning with "#!" through the interpreter named there, whatever
    // its name says.
    if (size >= 2 && head[0] == '#' && head[1] == '!') return true;

    const std::string both = guessType(name.c_str(), head, size);
    if (both.empty() || g_content_type_is_unknown(both.c_str())) return true;
    // The combined guess can settle on the name or the bytes and hide what the other says, so each
    // is also asked alone. Program bytes in a file called "notes.txt" can thus still be noticed.
    for (const std::string& type :
         {both, guessType(name.c_str(), nullptr, 0), guessType(nullptr, head, size)})
        if (runningType(type.c_str())) return true;
    return false;
}

// Works on the text alone: "/a/b/" gives "/a", "/b" gives "/", and a bare "b" gives ".".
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

bool Launcher::revealWatched(const std::string& path, const EndWatcher&, std::string* error) {
    return reveal(path, error);
}

bool SystemLauncher::reveal(const std::string& path, std::string* error) {
    return revealWatched(path, nullptr, error);
}

bool SystemLauncher::revealWatched(const std::string& path, const EndWatcher& ended, std::string* error) {
    if (path.empty()) {
        if (error) *error = "nothing to reveal";
        return false;
    }
    // Each step runs only if the one before succeeded, so gerror is set at most once and is still
    // null whenever it is passed on. A relative path has no file URI and goes straight to the
    // fallback.
    GError* gerror = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &gerror);
    if (uri) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
        if (bus) {
            // The array needs its closing null, by which the "^as" format finds its end. The call
            // below blocks the caller for up to 10000 milliseconds.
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
                // No child process exists to wait for, so the watcher is called at once, on the
                // caller's thread and before this returns.
                if (ended) ended(false, "shown by the file manager");
                return true;
            }
        }
        g_free(uri);
    }
    // The bus error is dropped because the fallback reports its own result through error.
    if (gerror) g_error_free(gerror);
    if (ended) return openWatched(containingFolder(path), ended, error);
    return open(containingFolder(path), error);
}

Launcher& launcher() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_launcher) g_launcher = std::make_shared<SystemLauncher>();
    return *g_launcher;
}

// This gives up the global's share of the old launcher, so a reference got earlier from launcher()
// stays valid only while someone else owns that object. A null replacement makes the next
// launcher() call create a SystemLauncher.
void setLauncher(std::shared_ptr<Launcher> replacement) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_launcher = std::move(replacement);
}

}  // namespace Platform
