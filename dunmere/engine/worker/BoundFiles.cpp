#include "dunmere/engine/worker/BoundFiles.h"

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kBoundWritePendingKey = "BOUNDWRITE";
const char* const kBoundFileKeptKey = "BOUNDKEPT";

std::string boundSizeAndTime(Poco::Int64 size, std::int64_t modifiedSeconds) {
    return std::to_string(size) + " " + std::to_string(modifiedSeconds);
}

}  // namespace

std::string boundFileKey(const std::string& serverFolder, const std::string& relative) {
    return serverFolder + "/" + relative;
}

bool markBoundWritePending(KwSyncDB& db, const std::string& key, const std::string& version) {
    const std::string value = version.empty() ? std::string("pending") : version;
    db.setConfig(kBoundWritePendingKey, key, value);
    return db.getConfig(kBoundWritePendingKey, key, "") == value;
}

void clearBoundWritePending(KwSyncDB& db, const std::string& key) {
    db.deleteConfig(kBoundWritePendingKey, key);
}

bool boundWritePending(KwSyncDB& db, const std::string& key) {
    return !db.getConfig(kBoundWritePendingKey, key, "").empty();
}

std::set<std::string> pendingBoundWrites(KwSyncDB& db, const std::string& serverFolder) {
    std::set<std::string> paths;
    const std::string prefix = serverFolder + "/";
    for (const auto& [name, value] : db.getConfigRows(kBoundWritePendingKey))
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            paths.insert(name.substr(prefix.size()));
    return paths;
}

void keepBoundFile(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds) {
    db.setConfig(kBoundFileKeptKey, key, boundSizeAndTime(size, modifiedSeconds));
}

bool keptAsItIs(KwSyncDB& db, const std::string& key, Poco::Int64 size, std::int64_t modifiedSeconds) {
    return db.getConfig(kBoundFileKeptKey, key, "") == boundSizeAndTime(size, modifiedSeconds);
}

bool boundFileKept(KwSyncDB& db, const std::string& key) {
    return !db.getConfig(kBoundFileKeptKey, key, "").empty();
}

void forgetKeptBoundFile(KwSyncDB& db, const std::string& key) { db.deleteConfig(kBoundFileKeptKey, key); }

}  // namespace Sync
}  // namespace Brisel
