// The log of every API request, for tests to read.
//
// Each request is one file "<state-dir>/requests/<seq>.req" (seq: six digits from 000001, in
// arrival order) holding the request as it arrived: the request line, the headers ("Name: value"),
// an empty line and the body bytes, lines ended by CR LF. A file is complete when it appears
// (written under a temporary name and renamed), and it is written before the reply is sent.
// Endpoints that stream their bodies (StreamExchange.h) log only the first 64 KiB of the body.
#pragma once

#include <mutex>
#include <string>

#include "Exchange.h"

namespace testserver {

class RequestLog {
public:
    explicit RequestLog(const std::string& stateDir);
    void write(const Call& call);

private:
    std::string dir_;
    std::mutex mutex_;
    int next_ = 1;
};

}  // namespace testserver
