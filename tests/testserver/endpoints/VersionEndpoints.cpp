// The stored versions of a file. A file's versions are its live content plus the earlier
// contents kept by uploads over it (FileNode::history); each has the id "<item id>.<version>".
//
//   POST /core/getversions          filepath (folder), filename: one "version" record per
//                                   version, the live one first, then the newest stored first;
//                                   "size" as people read it ("150.00 KB")
//   POST /core/makeversionlive      filepath, filename, fileid: the stored version becomes the
//                                   live content (the old live content is stored), new version
//   POST /core/deleteversion        filepath, filename, fileid: drops a stored version; the live
//                                   one cannot be deleted
//   GET  /core/downloadversionedfile?filepath&filename&fileid: the version's bytes
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <ctime>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"
#include "TransferEndpoints.h"

namespace testserver {

namespace {

// Poco formats a Timestamp in UTC unless told otherwise, so the text does not depend on the
// machine's time zone: 0 gives "1970-01-01 00:00:00".
std::string timeText(std::int64_t seconds) {
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)),
                                           "%Y-%m-%d %H:%M:%S");
}

// Joins the two parameters with exactly one slash when the folder ends in none or one: "/alice"
// and "/alice/" with "a.txt" both look up "/alice/a.txt", and an empty folder gives "/a.txt". An
// empty name, an unknown path and a folder all come back as nullptr, which each caller has to
// check before using the node.
FileNode* fileOf(const Call& call, ServerState& state) {
    const std::string folder = call.param("filepath");
    const std::string name = call.param("filename");
    if (name.empty()) return nullptr;
    FileNode* node = state.files.find(folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name);
    return node && !node->folder ? node : nullptr;
}

Reply getVersions(const Call& call, ServerState& state) {
    FileNode* node = fileOf(call, state);
    if (!node) return Reply::command("getversions", "0", "File not found");
    const std::string name = call.param("filename");
    Reply reply;
    reply.element = "version";
    reply.root = "versions";
    // The live content is not an entry in history, so its record is built from the node itself.
    // Its "createdon" and "versionedon" are both the modification time.
    reply.records.push_back({{"versionnumber", std::to_string(node->version)},
                             {"size", displaySize(node->size())},
                             {"createdon", timeText(node->modified)},
                             {"createdby", ownerOf(call.param("filepath"))},
                             {"versionedon", timeText(node->modified)},
                             {"fileid", versionId(*node)},
                             {"filename", name}});
    // makeVersionLive appends to the end of history, so walking it backwards lists the newest
    // stored version first.
    for (auto it = node->history.rbegin(); it != node->history.rend(); ++it)
        reply.records.push_back({{"versionnumber", std::to_string(it->number)},
                                 {"size", displaySize(it->bytes.size())},
                                 {"createdon", timeText(it->modified)},
                                 {"createdby", it->createdBy},
                                 {"versionedon", timeText(it->versionedOn)},
                                 {"fileid", it->fileId},
                                 {"filename", name}});
    // Counted after the loop, so the live version is included: two stored versions give "3", and a
    // file without history gives "1".
    reply.meta.push_back({{"total", std::to_string(reply.records.size())}});
    return reply;
}

// Returns history.end() when no id matches. The iterator points into a vector, so a later
// push_back or erase can invalidate it.
std::vector<StoredVersion>::iterator storedVersion(FileNode& node, const std::string& id) {
    return std::find_if(node.history.begin(), node.history.end(),
                        [&](const StoredVersion& v) { return v.fileId == id; });
}

// Rolling back adds a version instead of rewinding the number. With 1 and 2 stored and 3 live,
// choosing 1 stores 3 and makes the bytes of 1 live as version 4; the entry for 1 stays in
// history.
Reply makeVersionLive(const Call& call, ServerState& state) {
    FileNode* node = fileOf(call, state);
    if (!node) return Reply::command("makeversionlive", "0", "File not found");
    const std::string id = call.param("fileid");
    // Choosing the version that is already live succeeds and changes nothing: no history entry, no
    // new number.
    if (id == versionId(*node)) return Reply::command("makeversionlive", "1", "");
    auto it = storedVersion(*node, id);
    if (it == node->history.end()) return Reply::command("makeversionlive", "0", "Version not found");
    // A copy, because the push_back below may reallocate history and leave the iterator dangling.
    StoredVersion chosen = *it;
    StoredVersion old;
    // The id and number must be read before the version is incremented, or the stored entry would
    // carry those of the new live version.
    old.fileId = versionId(*node);
    old.number = node->version;
    old.bytes = node->bytes();
    old.modified = node->modified;
    old.createdBy = ownerOf(call.param("filepath"));
    old.versionedOn = std::time(nullptr);
    node->history.push_back(std::move(old));
    node->content = chosen.bytes.content;
    node->blob = chosen.bytes.blob;
    // The file takes back the modification time of the chosen version, not the time of this call.
    node->modified = chosen.modified;
    ++node->version;
    state.files.touch(*node);
    return Reply::command("makeversionlive", "1", "");
}

Reply deleteVersion(const Call& call, ServerState& state) {
    FileNode* node = fileOf(call, state);
    if (!node) return Reply::command("deleteversion", "0", "File not found");
    const std::string id = call.param("fileid");
    // The live version has no entry in history, so this check comes before the search to give its
    // own message.
    if (id == versionId(*node)) return Reply::command("deleteversion", "0", "The live version cannot be deleted");
    auto it = storedVersion(*node, id);
    if (it == node->history.end()) return Reply::command("deleteversion", "0", "Version not found");
    // Only this entry goes; the remaining versions keep their ids and numbers, so the listing can
    // have gaps.
    node->history.erase(it);
    return Reply::command("deleteversion", "1", "");
}

void downloadVersionedFile(StreamExchange& ex, ServerState& state) {
    FileBytes bytes;
    {
        // The lock covers the lookup and the copy into bytes, which is declared outside this block
        // to outlive it. The node pointer is not used after the lock is released, and a successful
        // download is sent without holding up other users of the state.
        std::lock_guard<std::mutex> lock(state.mutex);
        FileNode* node = fileOf(ex.call(), state);
        const std::string id = ex.call().param("fileid");
        bool found = false;
        if (node && id == versionId(*node)) {
            bytes = node->bytes();
            found = true;
        } else if (node) {
            auto it = storedVersion(*node, id);
            if (it != node->history.end()) {
                bytes = it->bytes;
                found = true;
            }
        }
        if (!found) {
            ex.drain();
            return ex.reply(Reply::text(404, "Version not found\n"));
        }
    }
    ex.drain();
    serveFileBytes(ex, state, bytes);
}

}  // namespace

void registerVersionEndpoints(Router& router) {
    router.add("POST", "/core/getversions", Access::Session, getVersions);
    router.add("POST", "/core/makeversionlive", Access::Session, makeVersionLive);
    router.add("POST", "/core/deleteversion", Access::Session, deleteVersion);
    // Registered as a stream handler because it writes its reply through the exchange, while the
    // three above return a Reply.
    router.addStream("GET", "/core/downloadversionedfile", Access::Session, downloadVersionedFile);
}

}  // namespace testserver
