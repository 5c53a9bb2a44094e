// Starting other programs: opening a URL or file with the desktop's handler (xdg-open),
// showing a file in the file manager, and running a program. Always by argument vector, never through a shell. Tests replace the
// process-wide launcher to see what would have been started.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Told once, on a thread of the launcher's own, when a program it started ends: `failed` when it
// exited with a non-zero status (xdg-open finding no program for the file's type), with a line
// saying how. A program that keeps running (it opened the file) is never told about; one ended by
// a signal is told as not failed.
using EndWatcher = std::function<void(bool failed, const std::string& how)>;

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a URL or a file with the user's default handler.
    virtual bool open(const std::string& target, std::string* error = nullptr) = 0;
    // Starts argv[0] (searched in PATH) with the arguments; does not wait for it.
    virtual bool run(const std::vector<std::string>& argv, std::string* error = nullptr) = 0;
    // The same, and `ended` is told how the started program ends. Here: open() and run(), whose
    // end is never told.
    virtual bool openWatched(const std::string& target, const EndWatcher& ended,
                             std::string* error = nullptr);
    virtual bool runWatched(const std::vector<std::string>& argv, const EndWatcher& ended,
                            std::string* error = nullptr);
    // Shows a local file or folder selected in the file manager; here: opens its folder.
    virtual bool reveal(const std::string& path, std::string* error = nullptr);
    // The same, and where a program is started to open the folder, `ended` is told how it ends.
    // Here: reveal(), whose end is never told.
    virtual bool revealWatched(const std::string& path, const EndWatcher& ended,
                               std::string* error = nullptr);
};

// The default launcher: open() runs {"xdg-open", target}; a thread of its own waits for each
// program it starts to end (so none lingers as a zombie) and tells a watcher how it ended.
class SystemLauncher : public Launcher {
public:
    bool open(const std::string& target, std::string* error = nullptr) override;
    bool run(const std::vector<std::string>& argv, std::string* error = nullptr) override;
    bool openWatched(const std::string& target, const EndWatcher& ended,
                     std::string* error = nullptr) override;
    bool runWatched(const std::vector<std::string>& argv, const EndWatcher& ended,
                    std::string* error = nullptr) override;
    // Asks the session's file manager to show the item (ShowItems over D-Bus); when none
    // answers, opens the item's folder (watched by `ended`, where one is given). A file manager
    // that showed the item is told to `ended` at once, on the calling thread, as ended well.
    bool reveal(const std::string& path, std::string* error = nullptr) override;
    bool revealWatched(const std::string& path, const EndWatcher& ended,
                       std::string* error = nullptr) override;
};

// Whether handing the local file `path` (named `name` where it came from) to the desktop's
// default handler could run code rather than show a document: a name ending in a blank or a dot
// (the desktop reads such names unlike this rule would), the execute bit, a content type the
// desktop runs or installs (programs and scripts, desktop entries, Java archives and launch files,
// packages, bundles), guessed by GIO from the name, from the first bytes and from both, a first
// line "#!", or content the desktop cannot name at all. Also true when the file cannot be read.
bool runsWhenOpened(const std::string& path, const std::string& name);

// The folder that holds `path` ("/" for a top-level item; "." for a bare name).
std::string containingFolder(const std::string& path);

// The process-wide launcher (a SystemLauncher unless replaced).
Launcher& launcher();
// Replaces it; null restores the SystemLauncher.
void setLauncher(std::shared_ptr<Launcher> replacement);

}  // namespace Platform
