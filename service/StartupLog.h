// The start-up log "kwservicestartup.log": one line per start-up step, so that a service without a
// console can tell why it ended. It holds the last run only.
//
// The file lies in the shared temporary folder, where anyone may plant a name first: it is opened
// without following a symbolic link, only as a plain file of this user with no other link to it,
// and truncated after those checks (never by the open). A file that fails them is left alone and
// the lines are lost, as they are when the file cannot be opened at all.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

class StartupLog {
public:
    static const char* const kFileName;  // "kwservicestartup.log"

    StartupLog() = default;
    ~StartupLog();
    StartupLog(const StartupLog&) = delete;
    StartupLog& operator=(const StartupLog&) = delete;

    // Opens (creating, 0600) and empties "<folder>/kwservicestartup.log". False when the lines
    // will be lost.
    bool open(const std::string& folder);
    bool isOpen() const { return fd_ >= 0; }
    // Writes the text and a line end at once (nothing is buffered).
    void line(const std::string& text);
    void close();

private:
    int fd_ = -1;
};

}  // namespace Sync
}  // namespace Brisel
