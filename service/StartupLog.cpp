#include "service/StartupLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/ConsoleReport.h"

namespace Brisel {
namespace Sync {

const char* const StartupLog::kFileName = "kwservicestartup.log";

StartupLog::~StartupLog() { close(); }

bool StartupLog::open(const std::string& folder) {
    close();
    const std::string path = folder + "/" + kFileName;
    // O_NONBLOCK: a planted FIFO must not hold the start-up; it is refused below like any other
    // file that is not a plain one.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    const bool ours =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    if (!ours || ::fcntl(fd, F_SETFL, 0) != 0 || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void StartupLog::line(const std::string& text) {
    if (fd_ >= 0) writeAll(fd_, text + "\n");
}

void StartupLog::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace Sync
}  // namespace Brisel
