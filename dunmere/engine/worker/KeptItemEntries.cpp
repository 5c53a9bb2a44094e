#include "dunmere/engine/worker/KeptItemEntries.h"

#include <Poco/NumberParser.h>

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

namespace {

std::string entryName(const std::string& serverFolder, const Poco::UUID& id) {
    return serverFolder + "|" + id.toString();
}

bool parseRow(const std::string& id, const std::string& value, KeptItemRow& row) {
    std::string fields[4];
    std::size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? value.find('\n', begin) : value.size();
        if (end == std::string::npos) return false;
        fields[i] = value.substr(begin, end - begin);
        begin = end + 1;
    }
    KeptItemEntry& entry = row.entry;
    if (!entry.id.tryParse(id) || fields[0].empty() || fields[1].empty() || fields[2].empty()) return false;
    entry.serverPath = fields[0];
    entry.localPath = fields[1];
    entry.holder = fields[2];
    const auto space = fields[3].find(' ');
    row.word = fields[3].substr(0, space);
    entry.askedAt = 0;
    if (space != std::string::npos &&
        !Poco::NumberParser::tryParse64(fields[3].substr(space + 1), entry.askedAt))
        entry.askedAt = 0;
    return true;
}

}  // namespace

std::vector<KeptItemRow> keptItemRows(KwSyncDB& db, const char* key, const std::string& serverFolder) {
    std::vector<KeptItemRow> rows;
    const std::string prefix = serverFolder + "|";
    for (const auto& [name, value] : db.getConfigRows(key)) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        KeptItemRow row;
        if (parseRow(name.substr(prefix.size()), value, row)) rows.push_back(std::move(row));
    }
    return rows;
}

std::map<std::string, std::vector<KeptItemRow>> keptItemRowsByFolder(KwSyncDB& db, const char* key) {
    std::map<std::string, std::vector<KeptItemRow>> rows;
    for (const auto& [name, value] : db.getConfigRows(key)) {
        // The id after the last '|' holds none.
        const auto bar = name.rfind('|');
        KeptItemRow row;
        if (bar != std::string::npos && parseRow(name.substr(bar + 1), value, row))
            rows[name.substr(0, bar)].push_back(std::move(row));
    }
    return rows;
}

bool keepItemRow(KwSyncDB& db, const char* key, const std::string& serverFolder, const KeptItemEntry& entry,
                 const std::string& word) {
    const std::string name = entryName(serverFolder, entry.id);
    const std::string value = entry.serverPath + "\n" + entry.localPath + "\n" + entry.holder + "\n" + word +
                              (entry.askedAt ? " " + std::to_string(entry.askedAt) : "");
    db.setConfig(key, name, value);
    return db.getConfig(key, name, "") == value;
}

void forgetItemRow(KwSyncDB& db, const char* key, const std::string& serverFolder, const Poco::UUID& id) {
    db.deleteConfig(key, entryName(serverFolder, id));
}

}  // namespace Sync
}  // namespace Brisel
