/*
 * Stores left-out names as rows of the general kept-item store, all under one key, with heldHere
 * carried in the row's word.
 */
#include "dunmere/engine/worker/LeftOutNames.h"

#include "dunmere/engine/db/KwSyncDB.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kLeftOutKey = "CASELEFTOUT";

LeftOutName fromRow(KeptItemRow row) {
    LeftOutName entry;
    // Moves only the shared base part; heldHere is no part of it and comes from the word.
    static_cast<KeptItemEntry&>(entry) = std::move(row.entry);
    // Any word but "here" reads as false, so this must match what keepLeftOutName writes.
    entry.heldHere = row.word == "here";
    return entry;
}

}  // namespace

std::vector<LeftOutName> leftOutNames(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<LeftOutName> entries;
    for (KeptItemRow& row : keptItemRows(db, kLeftOutKey, serverFolder))
        entries.push_back(fromRow(std::move(row)));
    return entries;
}

bool keepLeftOutName(KwSyncDB& db, const std::string& serverFolder, const LeftOutName& entry) {
    return keepItemRow(db, kLeftOutKey, serverFolder, entry, entry.heldHere ? "here" : "stored");
}

void forgetLeftOutName(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& id) {
    forgetItemRow(db, kLeftOutKey, serverFolder, id);
}

std::map<std::string, std::vector<LeftOutName>> leftOutNamesByFolder(KwSyncDB& db) {
    std::map<std::string, std::vector<LeftOutName>> entries;
    // A folder gets its key with its first row, so one without rows is absent.
    for (auto& [folder, rows] : keptItemRowsByFolder(db, kLeftOutKey))
        for (KeptItemRow& row : rows) entries[folder].push_back(fromRow(std::move(row)));
    return entries;
}

}  // namespace Sync
}  // namespace Brisel
