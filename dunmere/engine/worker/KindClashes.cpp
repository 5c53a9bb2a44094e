#include "dunmere/engine/worker/KindClashes.h"

#include <sys/stat.h>

#include "dunmere/engine/db/KwSyncDB.h"
#include "synccore/ErrorCodes.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kKindClashKey = "KINDCLASH";

// A row whose word is neither kind is none of ours.
bool fromRow(KeptItemRow row, KindClash& entry) {
    if (row.word != "folder" && row.word != "file") return false;
    static_cast<KeptItemEntry&>(entry) = std::move(row.entry);
    entry.holderIsFolder = row.word == "folder";
    return true;
}

}  // namespace

std::vector<KindClash> kindClashes(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<KindClash> entries;
    for (KeptItemRow& row : keptItemRows(db, kKindClashKey, serverFolder)) {
        KindClash entry;
        if (fromRow(std::move(row), entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::map<std::string, std::vector<KindClash>> kindClashesByFolder(KwSyncDB& db) {
    std::map<std::string, std::vector<KindClash>> entries;
    for (auto& [folder, rows] : keptItemRowsByFolder(db, kKindClashKey))
        for (KeptItemRow& row : rows) {
            KindClash entry;
            if (fromRow(std::move(row), entry)) entries[folder].push_back(std::move(entry));
        }
    return entries;
}

bool keepKindClash(KwSyncDB& db, const std::string& serverFolder, const KindClash& entry) {
    return keepItemRow(db, kKindClashKey, serverFolder, entry, entry.holderIsFolder ? "folder" : "file");
}

void forgetKindClash(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& id) {
    forgetItemRow(db, kKindClashKey, serverFolder, id);
}

std::string kindClashHolder(const std::string& root, const std::string& relative, bool serverFolder,
                            bool& holderIsFolder,
                            const std::function<bool(const std::string&)>& knownFolder) {
    holderIsFolder = false;
    if (relative.empty()) return std::string();
    // Down the path from below the deepest part known to be a folder: each item is looked at as
    // itself (a link is not followed), so the first that is not a folder is the one that holds it.
    std::size_t from = 0;
    if (knownFolder) {
        for (std::size_t end = relative.size(); end != std::string::npos;
             end = end == 0 ? std::string::npos : relative.rfind('/', end - 1)) {
            if (end == 0 || !knownFolder(relative.substr(0, end))) continue;
            if (end == relative.size()) {
                holderIsFolder = !serverFolder;
                return serverFolder ? std::string() : relative;
            }
            from = end + 1;
            break;
        }
    }
    const std::string base = Brisel::Util::withoutTrailingSeparator(root) + "/";
    for (std::size_t end = relative.find('/', from);; end = relative.find('/', end + 1)) {
        const std::string part = relative.substr(0, end);
        struct stat st;
        // Nothing there, and so nothing further down; or what is there cannot be looked at, and
        // placing the item fails as it would.
        if (::lstat((base + part).c_str(), &st) != 0) return std::string();
        const bool folder = S_ISDIR(st.st_mode);
        if (end == std::string::npos) {
            holderIsFolder = folder && !serverFolder;
            return folder == serverFolder ? std::string() : part;
        }
        if (!folder) return part;
    }
}

bool kindClashStands(const std::string& root, const KindClash& entry) {
    struct stat st;
    const std::string path = Brisel::Util::withoutTrailingSeparator(root) + "/" + entry.holder;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == entry.holderIsFolder;
}

std::string kindClashText(const KindClash& entry) {
    return FailedLocalCreateErrorCode().getErrorText() + " : " + entry.holder +
           (entry.holderIsFolder ? " is a folder here and a file on the server"
                                 : " is a file here and a folder on the server") +
           ": neither is placed over the other and nothing is sent into the name, while the rest of the "
           "folder syncs; once either is renamed, both sync";
}

}  // namespace Sync
}  // namespace Brisel
