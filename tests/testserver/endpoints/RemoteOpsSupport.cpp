/*
 * Turns request paths into access decisions and tree items into the text records clients receive.
 * The access checks and normalPath split paths with FileTree::split, so a path it refuses is
 * neither reachable nor writable and normalizes to an empty string. itemFields draws the rest
 * together, taking rights from mayWrite and its size and time texts from the formatting helpers.
 * Nothing here keeps state: the switches arrive in the RemoteOpsState argument, and leaveOut is a
 * separate step for the caller to run on a finished record.
 */
#include "RemoteOpsSupport.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace testserver {

bool mayAccess(const std::string& user, const std::string& path) {
    std::vector<std::string> parts;
    if (user.empty() || !FileTree::split(path, parts)) return false;
    if (parts.empty()) return true;
    return parts.front() == user || parts.front() == "SHARED" || parts.front() == "EXTERNAL";
}

bool mayWrite(const std::string& user, const std::string& path) {
    std::vector<std::string> parts;
    if (!mayAccess(user, path) || !FileTree::split(path, parts) || parts.empty()) return false;
    // "/EXTERNAL" stays writable; "/" was already refused above because it has no first component.
    return parts.front() != "SHARED";
}

std::string normalPath(const std::string& path) {
    std::vector<std::string> parts;
    if (!FileTree::split(path, parts)) return "";
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // An empty result is reserved for refused paths, so the root, which has no components, needs
    // its own "/".
    return out.empty() ? "/" : out;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    std::string f = normalPath(folder);
    // The root adds nothing of its own, or the result would begin with "//".
    return (f == "/" ? "" : f) + "/" + name;
}

std::string formatServerTime(std::int64_t seconds) {
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)),
                                           "%Y-%m-%d %H:%M:%S");
}

// `seconds` is written only on success, so a caller's earlier value survives a failed parse.
bool parseServerTime(const std::string& text, std::int64_t& seconds) {
    Poco::DateTime dt;
    int tz = 0;
    if (!Poco::DateTimeParser::tryParse("%Y-%m-%d %H:%M:%S", text, dt, tz)) return false;
    // The parser is lenient about what follows; insist on the exact shape.
    if (text.size() != 19) return false;
    seconds = dt.timestamp().epochTime();
    return true;
}

std::int64_t nowSeconds() { return Poco::Timestamp().epochTime(); }

std::string displaySize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The bound keeps the last unit for anything larger: 1536 bytes give "1.50 KB", while 2048 TB
    // stays "2048.00 TB".
    while (value >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0])) {
        value /= 1024;
        ++unit;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%.2f %s", value, units[unit]);
    return text;
}

std::string groupedCount(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Working from the right keeps the positions still to come valid: 1234567 becomes "1234,567",
    // then "1,234,567". Stopping at 3 avoids a leading comma on "123".
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string displayTime(std::int64_t seconds) {
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)),
                                           "%b %d, %Y %h:%M %A");
}

void leaveOut(Fields& fields, const std::set<std::string>& leftOut) {
    // The kept fields stay in their order; names that match no field have no effect.
    fields.erase(
        std::remove_if(fields.begin(), fields.end(),
                       [&](const std::pair<std::string, std::string>& f) { return leftOut.count(f.first); }),
        fields.end());
}

Fields itemFields(const std::string& user, const std::string& path, const FileNode& node,
                  const RemoteOpsState& remote) {
    const bool writable = mayWrite(user, path);
    // The search starts after the leading slash, so "/ann" counts as top level and "/ann/a.txt"
    // does not.
    const bool top = normalPath(path).find('/', 1) == std::string::npos;
    std::string ext;
    auto dot = node.name.rfind('.');
    // A leading dot does not start an extension: ".profile" has none, "a.tar.gz" has "gz".
    if (!node.folder && dot != std::string::npos && dot > 0) ext = node.name.substr(dot + 1);
    std::string parent, name;
    FileTree::splitParent(path, parent, name);
    std::string shared = node.notes.shareId.empty() ? "" : "public";
    // A modification time of 0 counts as not known and leaves both time fields empty. Folders have
    // an empty "size" but "0" in "fullsize".
    return {
        {"name", node.name},
        {"path", normalPath(path)},
        {"dirpath", parent},
        {"type", node.folder ? "dir" : "file"},
        {"ext", ext},
        {"size", node.folder ? "" : displaySize(node.size())},
        {"fullsize", node.folder ? "0" : groupedCount(node.size())},
        {"fullfilename", normalPath(path)},
        {"modified", !node.modified         ? ""
                     : remote.modifiedAsUtc ? formatServerTime(node.modified)
                                            : displayTime(node.modified)},
        {"modifiedepoch", node.modified ? std::to_string(node.modified) : ""},
        {"isshared", shared},
        {"issyncable", "1"},
        {"canrename", writable && !top ? "1" : "0"},
        {"canupload", writable ? "1" : "0"},
        {"candownload", node.folder ? "0" : "1"},
        {"showquickedit", node.folder ? "0" : "1"},
        {"showlockunlock", node.folder ? "0" : "1"},
        {"locked", node.notes.lock ? "1" : "0"},
        {"lockedby", node.notes.lock ? node.notes.lock->user : ""},
        {"id", node.id},
        {"version", std::to_string(node.version)},
    };
}

}  // namespace testserver
