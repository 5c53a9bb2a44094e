/*
 * Formats reports as single lines and writes them to standard error; the channel filters the
 * engine's messages and sends them the same way.
 */
#include "service/ConsoleReport.h"

#include <unistd.h>

#include <cerrno>

namespace Brisel {
namespace Sync {

namespace {

const char* priorityName(Poco::Message::Priority priority) {
    switch (priority) {
        case Poco::Message::PRIO_FATAL:
            return "fatal";
        case Poco::Message::PRIO_CRITICAL:
            return "critical";
        case Poco::Message::PRIO_ERROR:
            return "error";
        // log lets nothing milder than a warning through, so only warnings end here.
        default:
            return "warning";
    }
}

}  // namespace

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void consoleLine(const std::string& text) {
    std::string out = "kwsyncservice: " + text;
    // One line per report: a text that spans lines (an exception's, a server's) is joined.
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    // Added after the joining loop, which would have turned it into a blank.
    out += '\n';
    writeAll(STDERR_FILENO, out);
}

void ConsoleWarningChannel::log(const Poco::Message& message) {
    // Poco numbers worse priorities lower: an error (3) passes, a notice (5) is dropped.
    if (message.getPriority() > Poco::Message::PRIO_WARNING) return;
    const std::string source = message.getSource();
    consoleLine(std::string(priorityName(message.getPriority())) + ": " +
                (source.empty() ? "" : source + ": ") + message.getText());
}

}  // namespace Sync
}  // namespace Brisel
