// What the service tells its terminal, or the journal under systemd: one plain line on standard
// error for the outcome of each start-up step and for every reason it ends, and, while it runs,
// the engine's warnings and errors. The start-up log (StartupLog.h) keeps its own lines; these
// are the ones a user reads first, so each names the file, the setting or the server involved.
#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <string>

namespace Brisel {
namespace Sync {

// Writes all of `text` to `fd` (retrying short and interrupted writes); false when it could not.
bool writeAll(int fd, const std::string& text);

// Writes "kwsyncservice: <text>" and a line end to standard error in one write, so that lines
// of several threads never interleave.
void consoleLine(const std::string& text);

// The console channel beside the log file: passes on the messages of priority "warning" and
// worse as "kwsyncservice: <priority>: <source>: <text>" lines, and drops the rest.
class ConsoleWarningChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override;

protected:
    ~ConsoleWarningChannel() override = default;
};

}  // namespace Sync
}  // namespace Brisel
