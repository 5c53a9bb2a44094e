#include "RemoteOpsSupport.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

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
    return parts.front() != "SHARED";
}

std::string normalPath(const std::string& path) {
    std::vector<std::string> parts;
    if (!FileTree::split(path, parts)) return "";
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    std::string f = normalPath(folder);
    return (f == "/" ? "" : f) + "/" + name;
}

std::string formatServerTime(std::int64_t seconds) {
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)),
                                           "%Y-%m-%d %H:%M:%S");
}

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

Fields itemFields(const std::string& user, const std::string& path, const FileNode& node) {
    const bool writable = mayWrite(user, path);
    const bool top = normalPath(path).find('/', 1) == std::string::npos;
    std::string ext;
    auto dot = node.name.rfind('.');
    if (!node.folder && dot != std::string::npos && dot > 0) ext = node.name.substr(dot + 1);
    std::string parent, name;
    FileTree::splitParent(path, parent, name);
    std::string shared = node.notes.shareId.empty() ? "" : "public";
    return {
        {"name", node.name},
        {"path", normalPath(path)},
        {"dirpath", parent},
        {"type", node.folder ? "dir" : "file"},
        {"ext", ext},
        {"size", node.folder ? "" : std::to_string(node.size())},
        {"fullsize", node.folder ? "0" : std::to_string(node.size())},
        {"fullfilename", normalPath(path)},
        {"modified", node.modified ? formatServerTime(node.modified) : ""},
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
