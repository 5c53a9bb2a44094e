// Starting other programs: opening a URL or file with the desktop's handler (xdg-open) and
// running a program. Always by argument vector, never through a shell. Tests replace the
// process-wide launcher to see what would have been started.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a URL or a file with the user's default handler.
    virtual bool open(const std::string& target, std::string* error = nullptr) = 0;
    // Starts argv[0] (searched in PATH) with the arguments; does not wait for it.
    virtual bool run(const std::vector<std::string>& argv, std::string* error = nullptr) = 0;
};

// The default launcher: open() runs {"xdg-open", target}.
class SystemLauncher : public Launcher {
public:
    bool open(const std::string& target, std::string* error = nullptr) override;
    bool run(const std::vector<std::string>& argv, std::string* error = nullptr) override;
};

// The process-wide launcher (a SystemLauncher unless replaced).
Launcher& launcher();
// Replaces it; null restores the SystemLauncher.
void setLauncher(std::shared_ptr<Launcher> replacement);

}  // namespace Platform
