#include "dunmere/engine/worker/KindClashes.h"

#include <Poco/NumberParser.h>
#include <sys/stat.h>

#include "dunmere/engine/db/KwSyncDB.h"
#include "synccore/ErrorCodes.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kKindClashKey = "KINDCLASH";

// The sync folder's server path, '|' and the item's id; the value holds the entry's fields a line
// each (server paths and local names hold no control character).
std::string entryName(const std::string& serverFolder, const Poco::UUID& id) {
    return serverFolder + "|" + id.toString();
}

std::string entryValue(const KindClash& entry) {
    return entry.serverPath + "\n" + entry.localPath + "\n" + entry.holder + "\n" +
           (entry.holderIsFolder ? "folder" : "file") +
           (entry.askedAt ? " " + std::to_string(entry.askedAt) : "");
}

bool parseEntry(const std::string& id, const std::string& value, KindClash& entry) {
    std::string fields[4];
    std::size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? value.find('\n', begin) : value.size();
        if (end == std::string::npos) return false;
        fields[i] = value.substr(begin, end - begin);
        begin = end + 1;
    }
    const std::string kind = fields[3].substr(0, fields[3].find(' '));
    if (!entry.id.tryParse(id) || fields[0].empty() || fields[1].empty() || fields[2].empty() ||
        (kind != "folder" && kind != "file"))
        return false;
    entry.serverPath = fields[0];
    entry.localPath = fields[1];
    entry.holder = fields[2];
    entry.holderIsFolder = kind == "folder";
    const auto space = fields[3].find(' ');
    entry.askedAt = 0;
    if (space != std::string::npos &&
        !Poco::NumberParser::tryParse64(fields[3].substr(space + 1), entry.askedAt))
        entry.askedAt = 0;
    return true;
}

}  // namespace

std::vector<KindClash> kindClashes(KwSyncDB& db, const std::string& serverFolder) {
    std::vector<KindClash> entries;
    const std::string prefix = serverFolder + "|";
    for (const auto& [name, value] : db.getConfigRows(kKindClashKey)) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        KindClash entry;
        if (parseEntry(name.substr(prefix.size()), value, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::map<std::string, std::vector<KindClash>> kindClashesByFolder(KwSyncDB& db) {
    std::map<std::string, std::vector<KindClash>> entries;
    for (const auto& [name, value] : db.getConfigRows(kKindClashKey)) {
        // The id after the last '|' holds none.
        const auto bar = name.rfind('|');
        KindClash entry;
        if (bar != std::string::npos && parseEntry(name.substr(bar + 1), value, entry))
            entries[name.substr(0, bar)].push_back(std::move(entry));
    }
    return entries;
}

bool keepKindClash(KwSyncDB& db, const std::string& serverFolder, const KindClash& entry) {
    const std::string name = entryName(serverFolder, entry.id), value = entryValue(entry);
    db.setConfig(kKindClashKey, name, value);
    return db.getConfig(kKindClashKey, name, "") == value;
}

void forgetKindClash(KwSyncDB& db, const std::string& serverFolder, const Poco::UUID& id) {
    db.deleteConfig(kKindClashKey, entryName(serverFolder, id));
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
