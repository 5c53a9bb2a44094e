/*
 * Supplies the version numbers that order changes, and keeps the version held for each peer. A
 * version comes from a replaceable process-wide clock, and nextVersion lifts it above what the set
 * already holds for the peer. Asking for a version stores nothing, so a caller has to follow up
 * with setVersion. The text form is written in the map's peer order, which lets two sets be
 * compared as strings.
 */
#include "synccore/datasync/StatusSet.h"

#include <Poco/Timestamp.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>
#include <limits>
#include <mutex>
#include <vector>

namespace Brisel {
namespace DataSync {

namespace {

// Guards installedClock, which the whole process shares.
std::mutex clockMutex;
VersionClock installedClock;

// Keeps empty parts: "a,5;" split at ';' gives "a,5" and "", and an empty text gives one empty
// part.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

Poco::Int64 systemVersionNow() { return Poco::Timestamp().utcTime(); }

Poco::Int64 versionNow() {
    VersionClock clock;
    {
        // The clock is copied under the lock but called after its release, so a slow clock blocks
        // nobody and one that calls setVersionClock does not deadlock.
        std::lock_guard<std::mutex> lock(clockMutex);
        clock = installedClock;
    }
    return clock ? clock() : systemVersionNow();
}

VersionClock setVersionClock(VersionClock clock) {
    std::lock_guard<std::mutex> lock(clockMutex);
    VersionClock previous = std::move(installedClock);
    installedClock = std::move(clock);
    return previous;
}

StatusSet::StatusSet(const std::string& text) {
    for (std::string part : splitAt(text, ';')) {
        // Trims only the ends of the part: " a,5 " is read, but "a, 5" raises because the number
        // keeps its leading space.
        boost::algorithm::trim(part);
        if (part.empty()) continue;
        const std::vector<std::string> pieces = splitAt(part, ',');
        // A part without a version piece is as malformed as a bad version.
        if (pieces.size() < 2) throw boost::bad_lexical_cast(typeid(std::string), typeid(Poco::Int64));
        const auto version = boost::lexical_cast<Poco::Int64>(pieces[1]);
        versions_.emplace(pieces[0], version);  // a repeated peer keeps its first version
    }
}

std::string StatusSet::toString() const {
    std::string text;
    for (const auto& entry : versions_) text += entry.first + "," + std::to_string(entry.second) + ";";
    return text;
}

Poco::Int64 StatusSet::versionOf(const std::string& peer) const {
    auto it = versions_.find(peer);
    return it == versions_.end() ? -1 : it->second;
}

void StatusSet::setVersion(const std::string& peer, Poco::Int64 version) { versions_[peer] = version; }

Poco::Int64 StatusSet::nextVersion(const std::string& peer) const { return nextVersion(peer, versionNow()); }

Poco::Int64 StatusSet::nextVersion(const std::string& peer, Poco::Int64 now) const {
    auto it = versions_.find(peer);
    // With 100 held, a clock at 120 gives 120, while a clock at 100 or 90 gives 101.
    if (it == versions_.end() || now > it->second) return now;
    // Versions come from the server too; one at the very top must not wrap round.
    if (it->second == std::numeric_limits<Poco::Int64>::max()) return it->second;
    return it->second + 1;
}

void StatusSet::merge(const StatusSet& other) {
    for (const auto& entry : other.versions_) {
        auto result = versions_.emplace(entry.first, entry.second);
        // emplace leaves an existing entry untouched and returns it, so a second lookup is not
        // needed to raise it.
        if (!result.second && entry.second > result.first->second) result.first->second = entry.second;
    }
}

bool statusSetsDiffer(const StatusSet& a, const StatusSet& b) { return a.toString() != b.toString(); }

}  // namespace DataSync
}  // namespace Brisel
