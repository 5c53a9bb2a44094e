// Mapping between KwSyncRecord and OBJECT rows, shared by the store persistence and the lookups.
// Paths are stored as the record holds them ('/' separators: server paths and native relative
// local paths alike), so a name holding '\' keeps it.
#pragma once

#include <string>

#include "dunmere/engine/sync/KwSyncRecord.h"
#include "synccore/wxSQLite3.h"

namespace Brisel {
namespace Sync {
namespace ObjectRows {

// Parameters: ?1 OBJID, ?2..?20 TYPE..FILEMOD in table order, ?21 FILEID, ?22 DEFERREDDELETE.
extern const char* const kInsert;
extern const char* const kUpdate;            // every column but FILEID
extern const char* const kUpdateWithFileId;  // every column

// Binds the record to a statement above; `fileId` is bound only when withFileId.
void bind(wxSQLite3Statement& statement, const KwSyncRecord& record, const std::string& flags,
          bool withFileId, const std::string& fileId);

// The column positions of "select * FROM OBJECT", found by name once per query.
struct Columns {
    explicit Columns(const wxSQLite3ResultSet& rs);
    int objid, type, name, parent, fullPath, size, modified, attribs, flags, friendly, updatedVersion,
        updatedPeer, createdVersion, createdPeer, isDeleted, syncFolder, localParent, localFullPath, fileCrc,
        fileMod, fileId, deferredDelete;
};

// The record of the current row; an empty pointer when OBJID is not a UUID in text form.
KwSyncRecordPtr read(const wxSQLite3ResultSet& rs, const Columns& columns);

}  // namespace ObjectRows
}  // namespace Sync
}  // namespace Brisel
