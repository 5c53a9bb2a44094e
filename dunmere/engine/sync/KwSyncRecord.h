// The sync record of one file or folder: the generic data-sync record plus what the engine knows
// of the item on the server and on the local disk. Built from a server delta record, from a local
// scan entry, from a stored OBJECT row, or as a copy; it also has a value-row form and a binary
// form (the binary form of that value row).
//
// Paths in memory use '/': server paths are absolute server paths, local paths are relative to
// the sync folder without leading or trailing separator. The value-row form stores '/' too.
#pragma once

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "connector/SAXRecord.h"
#include "dunmere/engine/sync/SharedTextGroup.h"
#include "synccore/SharedText.h"
#include "synccore/VariantRow.h"
#include "synccore/datasync/DataSyncRecord.h"

namespace Brisel {
namespace Sync {

class KwSyncRecord : public Brisel::DataSync::DataSyncRecord {
public:
    enum { TYPE_UNSET = -1, TYPE_FOLDER = 0, TYPE_FILE = 1 };

    // Null id, versions 0, type -1, texts empty, size and modification time 0.
    KwSyncRecord();
    KwSyncRecord(const KwSyncRecord& other);
    KwSyncRecord& operator=(const KwSyncRecord& other);
    // From the stored columns of an OBJECT row; the base part is copied from `base`.
    KwSyncRecord(const Brisel::DataSync::DataSyncRecord& base, int type, const std::string& name,
                 const std::string& parent, const std::string& fullPath, Poco::Int64 size,
                 Poco::Int64 modified, const std::string& attribs, const std::string& flags,
                 const std::string& friendly, const std::string& syncFolder, const std::string& localParent,
                 const std::string& localFullPath, const std::string& fileCrc, const std::string& fileMod,
                 const std::string& fileId);
    // From a local scan entry: the base holds the id alone; the store stamps the versions.
    KwSyncRecord(const Poco::UUID& id, int type, const std::string& name, const std::string& parent,
                 const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
                 const std::string& attribs, const std::string& flags, const std::string& friendly,
                 const std::string& syncFolder, const std::string& localParent,
                 const std::string& localFullPath);
    ~KwSyncRecord() override;

    // The binary form of toVariantRow, in a buffer of exactly its size.
    Brisel::Data::RawDataPtr serialize() const override;
    // Reads a value row from the start of the buffer and applies fromVariantRow; raises what
    // fromVariantRow raises.
    void deserialize(const Brisel::Data::RawDataPtr& data) override;

    // "KW*" keys (type, name, parent, full path, size, modified, attribs, flags, friendly), then
    // the base keys. Sync folder, local paths, checksum, local time text and file id are not part
    // of it.
    Brisel::Data::VariantRow toVariantRow() const;
    // The base keys, then the "KW*" keys; other fields keep their values. A missing key or a value
    // of another kind raises Poco::AssertionViolationException.
    void fromVariantRow(const Brisel::Data::VariantRow& row);

    // Fills the record from one record of the server's delta reply for the sync folder (server
    // path). False, logged on "Sync", when a number, the id or a file's date is unusable, or when
    // the server's "fullpath", "parent" and "name" do not describe a safe item below the sync
    // folder; fields filled before the failure keep their new values. The reply record is only
    // read.
    bool fromSAXRecord(const std::string& syncFolder, const Nimbrel::SAXRecord& record);
    // The path check of fromSAXRecord alone: whether the reply record's "fullpath", "parent" and
    // "name" describe a safe item below the sync folder (a "SKIP" record's paths are not read,
    // so it passes).
    static bool hasSafePath(const std::string& syncFolder, const Nimbrel::SAXRecord& record);

    virtual int getType() const { return type; }
    virtual void setType(int value) { type = value; }
    virtual const std::string& getName() const { return name; }
    // A change of name or parent leaves the full paths as they were: the path setters move them.
    virtual void setName(const std::string& value);
    virtual const std::string& getParent() const { return parent.str(); }
    virtual void setParent(const std::string& value);
    virtual const std::string& getLocalParent() const { return localParent.str(); }
    virtual void setLocalParent(const std::string& value);
    // The full paths and the time text are made when asked for (see the members): callers get
    // their own copy.
    virtual std::string getFullPath() const;
    virtual void setFullPath(const std::string& value);
    virtual std::string getLocalFullPath() const;
    virtual void setLocalFullPath(const std::string& value);
    // getLocalFullPath() == path, without making the path.
    bool hasLocalFullPath(const std::string& path) const;
    // Whether the local path is the local parent joined with the name.
    bool derivesLocalFullPath() const { return !(form & OWN_LOCAL_FULL_PATH); }
    virtual Poco::Int64 getSize() const { return size; }
    virtual void setSize(Poco::Int64 value) { size = value; }
    virtual Poco::Int64 getModified() const { return modified; }
    // The time text keeps its value.
    virtual void setModified(Poco::Int64 value);
    virtual const std::string& getAttribs() const { return folderTexts[ATTRIBS]; }
    virtual void setAttribs(const std::string& value) { folderTexts.set(ATTRIBS, value); }
    virtual const std::string& getFlags() const { return folderTexts[FLAGS]; }
    virtual void setFlags(const std::string& value) { folderTexts.set(FLAGS, value); }
    virtual const std::string& getFriendly() const { return friendly.str(); }
    virtual void setFriendly(const std::string& value) { friendly = value; }
    virtual const std::string& getSyncFolder() const { return folderTexts[SYNC_FOLDER]; }
    virtual void setSyncFolder(const std::string& value) { folderTexts.set(SYNC_FOLDER, value); }
    virtual const std::string& getFileCrc() const;
    virtual void setFileCrc(const std::string& value);
    virtual std::string getFileMod() const;
    virtual void setFileMod(const std::string& value);
    virtual const std::string& getFileId() const { return fileId.str(); }
    virtual void setFileId(const std::string& value) { fileId = value; }

private:
    using SharedText = Brisel::Util::SharedText;
    using FolderTexts = SharedTextGroup<3>;
    enum : std::size_t { ATTRIBS, FLAGS, SYNC_FOLDER };

    // What `form` says the record holds in `own` rather than derives.
    enum : std::uint8_t {
        OWN_FULL_PATH = 1,
        OWN_LOCAL_FULL_PATH = 2,
        OWN_FILE_MOD = 4,
        FILE_MOD_SECONDS = 8
    };
    // The values that do not follow from the rest; seldom needed, so held apart.
    struct Own {
        std::string fullPath;
        std::string localFullPath;
        std::string fileMod;
    };

    // An owned value copied with its holder.
    template <typename T>
    struct CopiedPtr : std::unique_ptr<T> {
        CopiedPtr() = default;
        CopiedPtr(const CopiedPtr& other) : std::unique_ptr<T>(other ? new T(*other) : nullptr) {}
        CopiedPtr& operator=(const CopiedPtr& other) {
            this->reset(other ? new T(*other) : nullptr);
            return *this;
        }
    };

    // The time text's seconds when held as a number (FILE_MOD_SECONDS).
    Poco::Int64 fileModSeconds() const;
    // Holds the time text's seconds as a number when they lie near enough to `modified`.
    void placeFileModSeconds(Poco::Int64 seconds);
    void placeFullPath(const std::string& value);
    void placeLocalFullPath(const std::string& value);
    Own& ownPart();
    void dropUnusedOwnPart();

    // A sync folder holds a record per item, so a record holds nothing it can derive. Its full
    // paths are its parents' joined with its name, and its time text, in the one form written,
    // is a number of seconds near its modification time; a value that differs from what is
    // derived (an odd row, a root, a time text decades off) is held in `own`. A folder's records
    // share their parents, and a sync folder's records their sync folder, the scan's friendly
    // name and mostly empty attributes, flags and file ids: those are held shared, and the sync
    // folder, attributes and flags, which vary together if at all, as one combination. (The
    // server's friendly name is the item's own, so it stays apart.) The small fields fill the
    // base's tail and each other's gaps.
    int type;
    std::uint8_t form = 0;
    // The time text "%Y-%m-%d %H:%M:%S" (UTC) as seconds since 1970, less the whole seconds of
    // `modified` (FILE_MOD_SECONDS): the two are mostly one time. A text further off than the
    // difference holds (68 years) is held in `own`.
    std::int32_t fileModDelta = 0;
    std::string name;
    SharedText parent;  // server path of the parent; "" when the parent is the root "/"
    Poco::Int64 size;
    Poco::Int64 modified;  // 100-ns units since 1582-10-15 UTC; 0 when not set
    // Attributes, flags ("SKIP", "READONLY", ...) and sync folder (server path).
    FolderTexts folderTexts;
    SharedText friendly;     // the server's is the item's own
    SharedText localParent;  // relative to the sync folder; "" directly in it
    SharedText fileId;
    CopiedPtr<std::string> fileCrc;  // null when empty, as it mostly is
    CopiedPtr<Own> own;
};

using KwSyncRecordPtr = boost::shared_ptr<KwSyncRecord>;

}  // namespace Sync
}  // namespace Brisel
