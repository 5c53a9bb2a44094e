// Small helpers shared by the files of the connector's remote operations.
#pragma once

#include <Poco/Stopwatch.h>

#include <sstream>
#include <string>

namespace Nimbrel::RemoteOps {

// The stopwatch's reading in seconds as the elapsed-time log lines print it (single precision,
// default stream format). A reading of 0 counts as one microsecond.
inline std::string elapsedSeconds(const Poco::Stopwatch& watch) {
    Poco::Timestamp::TimeDiff micros = watch.elapsed();
    if (micros == 0) micros = 1;
    std::ostringstream out;
    out << static_cast<float>(micros) / 1000000.0f;
    return out.str();
}

// The text written into a call's error output when the server answered 401.
inline std::string unauthorizedText(const std::string& operation) {
    return "Failed: Got Server Unauthorized Error. No Authentication to " + operation;
}

}  // namespace Nimbrel::RemoteOps
