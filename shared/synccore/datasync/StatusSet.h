// Per peer, the highest version one side has seen from that peer. The client and the server
// exchange status sets as text ("peer,version;" per entry) and compare them to learn what each
// has missed.
//
// Versions are points in time: 100-nanosecond intervals since 1582-10-15 00:00 UTC, read from
// a clock that tests may replace (setVersionClock) so that stamps are predictable.
#pragma once

#include <Poco/Types.h>

#include <functional>
#include <map>
#include <string>

namespace Brisel {
namespace DataSync {

using VersionClock = std::function<Poco::Int64()>;

// The system clock as a version (microsecond resolution).
Poco::Int64 systemVersionNow();
// The current version from the installed clock (the system clock unless replaced).
Poco::Int64 versionNow();
// Installs a clock for every later stamp in the process; an empty function restores the system
// clock. Returns the clock it replaced (empty for the system clock).
VersionClock setVersionClock(VersionClock clock);

class StatusSet {
public:
    using Versions = std::map<std::string, Poco::Int64>;

    StatusSet() = default;
    // Parses the text form: parts split at ';', empty parts dropped and each trimmed; then
    // "peer,version[,ignored...]". The first occurrence of a peer wins. A version that is not
    // a plain signed 64-bit decimal, and a part without ',', raise boost::bad_lexical_cast.
    explicit StatusSet(const std::string& text);

    // "peer,version;" for every entry in peer order; "" for an empty set.
    std::string toString() const;
    // The stored version of the peer, or -1.
    Poco::Int64 versionOf(const std::string& peer) const;
    // Stores the version, also when it is lower than the one held.
    void setVersion(const std::string& peer, Poco::Int64 version);
    // The version a new change by the peer gets: now, or one above what the set holds for it when
    // that is not behind now. Stores nothing.
    Poco::Int64 nextVersion(const std::string& peer) const;
    Poco::Int64 nextVersion(const std::string& peer, Poco::Int64 now) const;
    // Per peer the larger of the two versions.
    void merge(const StatusSet& other);

    const Versions& versions() const { return versions_; }
    bool empty() const { return versions_.empty(); }

private:
    Versions versions_;
};

// True when the text forms differ: a peer or a version is not the same.
bool statusSetsDiffer(const StatusSet& a, const StatusSet& b);

}  // namespace DataSync
}  // namespace Brisel
