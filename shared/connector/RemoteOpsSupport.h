// Small helpers shared by the files of the connector's remote operations.
#pragma once

#include <Poco/Stopwatch.h>

#include <sstream>
#include <string>

namespace Nimbrel::RemoteOps {

// Microseconds in seconds as the elapsed-time log lines print them (single precision, default
// stream format).
inline std::string elapsedSeconds(Poco::Timestamp::TimeDiff micros) {
    std::ostringstream out;
    out << static_cast<float>(micros) / 1000000.0f;
    return out.str();
}

// The stopwatch's reading the same way. A reading of 0 counts as one microsecond.
inline std::string elapsedSeconds(const Poco::Stopwatch& watch) {
    const Poco::Timestamp::TimeDiff micros = watch.elapsed();
    return elapsedSeconds(micros == 0 ? 1 : micros);
}

// The text written into a call's error output when the server answered 401.
inline std::string unauthorizedText(const std::string& operation) {
    return "Failed: Got Server Unauthorized Error. No Authentication to " + operation;
}

// The text written into a call's error output when the server answered another status outside
// 2xx.
inline std::string badStatusText(const std::string& operation, int status) {
    return "Failed: Got Server Error " + std::to_string(status) + ". Cannot " + operation;
}

}  // namespace Nimbrel::RemoteOps
