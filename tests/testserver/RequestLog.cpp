/*
 * Appends each request to one log file through a descriptor held for the life of the object.
 * Opening truncates the file, so every new RequestLog starts it empty, and failing to open it
 * throws. Writers on several threads take turns under the mutex.
 */
#include "RequestLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace testserver {

RequestLog::RequestLog(const std::string& stateDir) {
    const std::string path = stateDir + "/requests.log";
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

void RequestLog::write(const Call& call) {
    std::string head = call.method + " " + call.uri + " " + call.version + "\r\n";
    for (const auto& [name, value] : call.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    // The count covers head and body but not the closing LF: "GET /a HTTP/1.1" without headers
    // makes a head of 19 bytes, and with the body "hi" the line reads "REQUEST 21".
    const std::string line = "REQUEST " + std::to_string(head.size() + call.body.size()) + "\n";
    // The body goes out from where it is, without another copy.
    iovec parts[4] = {{const_cast<char*>(line.data()), line.size()},
                      {const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(call.body.data()), call.body.size()},
                      {const_cast<char*>("\n"), 1}};

    // Held across the whole loop, so the rest of a short write cannot land inside another
    // request's entry.
    std::lock_guard<std::mutex> lock(mutex_);
    iovec* part = parts;
    int count = 4;
    while (count > 0) {
        ssize_t n = ::writev(fd_, part, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk: the request is still served
        // A short write (a full disk, a signal) goes on where it stopped.
        while (count > 0 && static_cast<std::size_t>(n) >= part->iov_len) {
            n -= static_cast<ssize_t>(part->iov_len);
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + n;
            part->iov_len -= static_cast<std::size_t>(n);
        }
    }
}

}  // namespace testserver
