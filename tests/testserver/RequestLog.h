// The log of every API request, for tests to read.
//
// All requests go into one file, "<state-dir>/requests.log", in arrival order. Each entry is the
// line "REQUEST <n>" (n: decimal byte count) ended by LF, then n bytes: the request as it arrived
// (the request line, the headers ("Name: value"), an empty line and the body bytes, lines ended
// by CR LF), then LF. An entry is appended with a single write before the reply is sent, so a
// reader that has the reply finds the whole entry; a reader running alongside may find the last
// entry shorter than announced and must leave it for the next read. Endpoints that stream their
// bodies (StreamExchange.h) log only the first 64 KiB of the body.
//
// One append per request keeps the log cheap: a file per request cost the server more than the
// rest of a small request's handling.
#pragma once

#include <mutex>
#include <string>

#include "Exchange.h"

namespace testserver {

class RequestLog {
public:
    explicit RequestLog(const std::string& stateDir);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    void write(const Call& call);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace testserver
