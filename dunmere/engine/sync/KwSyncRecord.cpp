#include "dunmere/engine/sync/KwSyncRecord.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::RawData;
using Brisel::Data::RawDataPtr;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;
using Brisel::DataSync::DataSyncRecord;

namespace {

const char* const kFromSAXRecord = "Brisel::Sync::KwSyncRecord::fromSAXRecord";

// Whether the server's full path, parent and name describe one item strictly below the sync
// folder, so that the local paths made from them stay inside the local sync folder.
bool isSafeServerItem(const std::string& syncFolder, const std::string& fullPath,
                      const std::string& parentPath, const std::string& itemName) {
    // The folder itself is no item below it, and a trailing '/' would leave an empty name.
    std::string root = syncFolder;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (fullPath.empty() || fullPath.back() == '/' || fullPath == root) return false;
    // The one check of a server path against its root ("/" stands for any local root).
    if (Brisel::Util::remoteToLocalPath(fullPath, syncFolder, "/").empty()) return false;

    const auto lastSlash = fullPath.rfind('/');
    if (itemName != fullPath.substr(lastSlash + 1)) return false;
    const std::string expectedParent = lastSlash == 0 ? std::string("/") : fullPath.substr(0, lastSlash);
    return parentPath == expectedParent;
}

}  // namespace

KwSyncRecord::KwSyncRecord() : type(TYPE_UNSET), size(0), modified(0) {}

KwSyncRecord::KwSyncRecord(const KwSyncRecord& other) = default;

KwSyncRecord& KwSyncRecord::operator=(const KwSyncRecord& other) = default;

KwSyncRecord::KwSyncRecord(const DataSyncRecord& base, int type, const std::string& name,
                           const std::string& parent, const std::string& fullPath, Poco::Int64 size,
                           Poco::Int64 modified, const std::string& attribs, const std::string& flags,
                           const std::string& friendly, const std::string& syncFolder,
                           const std::string& localParent, const std::string& localFullPath,
                           const std::string& fileCrc, const std::string& fileMod, const std::string& fileId)
    : DataSyncRecord(base),
      type(type),
      name(name),
      parent(parent),
      fullPath(fullPath),
      size(size),
      modified(modified),
      attribs(attribs),
      flags(flags),
      friendly(friendly),
      syncFolder(syncFolder),
      localFullPath(localFullPath),
      localParent(localParent),
      fileCrc(fileCrc),
      fileMod(fileMod),
      fileId(fileId) {}

KwSyncRecord::KwSyncRecord(const Poco::UUID& id, int type, const std::string& name, const std::string& parent,
                           const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
                           const std::string& attribs, const std::string& flags, const std::string& friendly,
                           const std::string& syncFolder, const std::string& localParent,
                           const std::string& localFullPath)
    : KwSyncRecord(DataSyncRecord(id), type, name, parent, fullPath, size, modified, attribs, flags, friendly,
                   syncFolder, localParent, localFullPath, std::string(), std::string(), std::string()) {}

KwSyncRecord::~KwSyncRecord() = default;

VariantRow KwSyncRecord::toVariantRow() const {
    VariantRow row;
    row["KWTYPE"] = Variant(type);
    row["KWNAME"] = Variant(name);
    row["KWPARENT"] = Variant(Brisel::Util::toForwardSlashes(parent.str()));
    row["KWFULLPATH"] = Variant(Brisel::Util::toForwardSlashes(fullPath));
    row["KWSIZE"] = Variant(static_cast<long long>(size));
    row["KWMODIFIED"] = Variant(static_cast<long long>(modified));
    row["KWATTRIBS"] = Variant(attribs.str());
    row["KWFLAGS"] = Variant(flags.str());
    row["KWFRIENDLY"] = Variant(friendly.str());
    saveBase(row);
    return row;
}

void KwSyncRecord::fromVariantRow(const VariantRow& row) {
    loadBase(row);
    type = row.valueOf("KWTYPE").getInt();
    name = row.valueOf("KWNAME").getString();
    // The stored form and the in-memory form both use '/'.
    parent = row.valueOf("KWPARENT").getString();
    fullPath = row.valueOf("KWFULLPATH").getString();
    size = row.valueOf("KWSIZE").getInt64();
    modified = row.valueOf("KWMODIFIED").getInt64();
    attribs = row.valueOf("KWATTRIBS").getString();
    flags = row.valueOf("KWFLAGS").getString();
    friendly = row.valueOf("KWFRIENDLY").getString();
}

RawDataPtr KwSyncRecord::serialize() const {
    const VariantRow row = toVariantRow();
    RawDataPtr data(new RawData(row.binarySize()));
    row.write(data);
    return data;
}

void KwSyncRecord::deserialize(const RawDataPtr& data) {
    VariantRow row;
    if (data) {
        data->rewind();
        row.read(data);
    }
    fromVariantRow(row);
}

bool KwSyncRecord::hasSafePath(const std::string& syncFolderPath, const Nimbrel::SAXRecord& reply) {
    if (Nimbrel::recordValue(reply, "flags") == "SKIP") return true;
    return isSafeServerItem(syncFolderPath, Nimbrel::recordValue(reply, "fullpath"),
                            Nimbrel::recordValue(reply, "parent"), Nimbrel::recordValue(reply, "name"));
}

bool KwSyncRecord::fromSAXRecord(const std::string& syncFolderPath, const Nimbrel::SAXRecord& reply) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    auto textOf = [&reply](const char* key) { return Nimbrel::recordValue(reply, key); };
    try {
        syncFolder = syncFolderPath;
        id.parse(textOf("id"));
        auto refuse = [&](const std::string& what) {
            log.trace(std::string(kFromSAXRecord) + what + id.toString());
            return false;
        };

        if (!Poco::NumberParser::tryParse64(textOf("updateversion"), updatedVersion))
            return refuse("Bad Update Version for ID ");
        updatedPeer = textOf("updatepeer");
        if (!Poco::NumberParser::tryParse64(textOf("createversion"), createdVersion))
            return refuse("Bad Create Version for ID ");
        createdPeer = textOf("createpeer");
        if (!Poco::NumberParser::tryParse(textOf("isdeleted"), deleted))
            return refuse("Bad isDeleted for ID ");
        if (!Poco::NumberParser::tryParse(textOf("type"), type)) return refuse("Bad type for ID ");
        flags = textOf("flags");
        name = textOf("name");

        if (flags == "SKIP") {
            parent = localParent = fullPath = localFullPath = "SKIP";
        } else {
            const std::string parentText = textOf("parent");
            const std::string fullText = textOf("fullpath");
            // These become local paths that are written and deleted: an item that is not plainly
            // below the sync folder is refused, whether it is live or a deletion.
            if (!isSafeServerItem(syncFolderPath, fullText, parentText, name)) {
                log.error(std::string(kFromSAXRecord) + " Unsafe path for ID " + id.toString() +
                          ": fullpath \"" + fullText + "\" parent \"" + parentText + "\" name \"" + name +
                          "\"");
                return false;
            }
            parent = parentText == "/" ? std::string() : parentText;
            localParent = Brisel::Util::getRelativePath(parentText, syncFolderPath);
            fullPath = fullText;
            localFullPath = Brisel::Util::getRelativePath(fullText, syncFolderPath);
        }

        if (!Poco::NumberParser::tryParse64(textOf("size"), size)) return refuse(" Bad size for ID ");
        if (type == TYPE_FILE) modified = Brisel::Util::parseUtcTime(textOf("modified")).utcTime();
        attribs = textOf("attribs");
        friendly = textOf("friendly");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kFromSAXRecord) + " Poco Exception caught : " + e.displayText() + " " +
                  e.message());
    } catch (...) {
        log.error(std::string(kFromSAXRecord) + " Exception caught processing record");
    }
    return false;
}

}  // namespace Sync
}  // namespace Brisel
