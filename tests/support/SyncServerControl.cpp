/*
 * Turns calls from a test into requests on the test server's control port, so that changes appear
 * to come from another device and the sync replies can be bent. Calls that change something post
 * their values as form text, with numbers printed and flags as "1" or "0", and drop the reply.
 * Calls that read use GET and pick the plain text reply apart. TestServer::control throws when a
 * request is refused, and item alone turns that into an answer. The TestServer is held by
 * reference, so it must outlive this object.
 */
#include "support/SyncServerControl.h"

#include <sstream>
#include <stdexcept>

namespace dunmere::test {

void SyncServerControl::putFile(const std::string& peer, const std::string& path, const std::string& content,
                                long long modified) {
    server_.control("/_test/device/file",
                    {{"peer", peer}, {"path", path}, {"content", content}, {"modified", std::to_string(modified)}});
}

void SyncServerControl::makeFolder(const std::string& peer, const std::string& path) {
    server_.control("/_test/device/folder", {{"peer", peer}, {"path", path}});
}

void SyncServerControl::remove(const std::string& peer, const std::string& path) {
    server_.control("/_test/device/delete", {{"peer", peer}, {"path", path}});
}

void SyncServerControl::move(const std::string& peer, const std::string& from, const std::string& to,
                             bool overwrite) {
    server_.control("/_test/device/move",
                    {{"peer", peer}, {"from", from}, {"to", to}, {"overwrite", overwrite ? "1" : "0"}});
}

void SyncServerControl::setPageSize(int records) {
    server_.control("/_test/sync", {{"pagesize", std::to_string(records)}});
}

void SyncServerControl::setExpiredForm(const std::string& form) { server_.control("/_test/sync", {{"expired", form}}); }

void SyncServerControl::setAllowSync(const std::string& allowSync, const std::string& message) {
    server_.control("/_test/sync", {{"allowsync", allowSync}, {"message", message}});
}

std::string SyncServerControl::serverPeer() {
    std::istringstream in(server_.control("/_test/sync", {}, true));
    std::string key, value;
    // Words are taken in pairs: "pagesize 5 peer p1" gives p1. A key without a value would shift
    // the pairs after it.
    while (in >> key >> value)
        if (key == "peer") return value;
    throw std::runtime_error("the test server named no peer");
}

void SyncServerControl::announceLength(const std::string& path, long long length) {
    server_.control("/_test/fail", {{"path", path}, {"action", "length"}, {"length", std::to_string(length)}});
}

SyncItemFacts SyncServerControl::item(const std::string& path) {
    SyncItemFacts facts;
    std::string text;
    try {
        text = server_.control("/_test/sync/item", {{"path", path}}, true);
    } catch (const std::runtime_error&) {
        // A refusal means nothing is at the path, so exists stays false. Poco's network exceptions
        // do not derive from runtime_error and still reach the test.
        return facts;
    }
    facts.exists = true;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        // Cut at the first space, so "id a b" keeps "a b"; a line without a space is a key with an
        // empty value.
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "id") facts.id = value;
        else if (key == "type") facts.type = value;
        else if (key == "deleted") facts.deleted = value == "1";
        else if (key == "createversion") facts.createVersion = std::stoll(value);
        else if (key == "createpeer") facts.createPeer = value;
        else if (key == "updateversion") facts.updateVersion = std::stoll(value);
        else if (key == "updatepeer") facts.updatePeer = value;
    }
    return facts;
}

std::vector<std::string> SyncServerControl::tombstones(const std::string& folder) {
    std::istringstream in(server_.control("/_test/sync/tombstones", {{"path", folder}}, true));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace dunmere::test
