#include "dunmere/engine/worker/LeftOutNames.h"

#include <Poco/NumberParser.h>

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kLeftOutKey = "CASELEFTOUT";

// The sync folder's server path, '|' and the item's id; the value holds the entry's fields a line
// each (server paths and local names hold no control character).
std::string leftOutEntryName(const std::string& serverFolder, const Poco::UUID& id) {
    return serverFolder + "|" + id.toString();
}

std::string leftOutEntryValue(const LeftOutName& entry) {
    return entry.serverPath + "\n" + entry.localPath + "\n" + entry.holder + "\n" +
           (entry.heldHere ? "here" : "stored") + (entry.askedAt ? " " + std::to_string(entry.askedAt) : "");
}

bool parseLeftOutEntry(const std::string& id, const std::string& value, LeftOutName& entry) {
    std::string fields[4];
    std::size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? value.find('\n', begin) : value.size();
        if (end == std::string::npos) return false;
        fields[i] = value.substr(begin, end - begin);
        begin = end + 1;
    }
    if (!entry.id.tryParse(id) || fields[0].empty() || fields[1].empty() || fields[2].empty()) return false;
    entry.serverPath = fields[0];
    entry.localPath = fields[1];
    entry.holder = fields[2];
    entry.heldHere = fields[3].compare(0, 4, "here") == 0;
    const auto space = fields[3].find(' ');
    entry.askedAt = 0;
    if (space != std::string::npos &&
        !Poco::NumberParser::tryParse64(fields[3].substr(space + 1), entry.askedAt))
        entry.askedAt = 0;
    return true;
}

}  // namespace

std::vector<LeftOutName> leftOutNames(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<LeftOutName> entries;
    const std::string prefix = serverFolder + "|";
    for (const auto& [name, value] : db.getConfigRows(kLeftOutKey)) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        LeftOutName entry;
        if (parseLeftOutEntry(name.substr(prefix.size()), value, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

bool keepLeftOutName(KwSyncDB& db, const std::string& serverFolder, const LeftOutName& entry) {
    const std::string name = leftOutEntryName(serverFolder, entry.id), value = leftOutEntryValue(entry);
    db.setConfig(kLeftOutKey, name, value);
    return db.getConfig(kLeftOutKey, name, "") == value;
}

void forgetLeftOutName(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& id) {
    db.deleteConfig(kLeftOutKey, leftOutEntryName(serverFolder, id));
}

std::map<std::string, std::vector<LeftOutName>> leftOutNamesByFolder(KwSyncDB& db) {
    std::map<std::string, std::vector<LeftOutName>> entries;
    for (const auto& [name, value] : db.getConfigRows(kLeftOutKey)) {
        // The id after the last '|' holds none.
        const auto bar = name.rfind('|');
        LeftOutName entry;
        if (bar != std::string::npos && parseLeftOutEntry(name.substr(bar + 1), value, entry))
            entries[name.substr(0, bar)].push_back(std::move(entry));
    }
    return entries;
}

}  // namespace Sync
}  // namespace Brisel
