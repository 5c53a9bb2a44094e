// Mapping between KwSyncRecord and OBJECT rows, shared by the store persistence and the lookups.
// Paths are stored as the record holds them ('/' separators: server paths and native relative
// local paths alike), so a name holding '\' keeps it.
#pragma once

#include <optional>
#include <string>
#include <utility>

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

// A statement kept prepared for reuse, with the column positions of its rows. Finding 22 columns
// by name costs as much as the rest of a lookup, so it is done once per statement; the positions
// go with the statement when it is dropped, and are found again when SQLite compiles the
// statement anew (a schema change may move the columns of "select *").
struct CachedStatement {
    explicit CachedStatement(wxSQLite3Statement prepared) : statement(std::move(prepared)) {}

    // The positions of the OBJECT columns in the rows of `rs`, a result of this statement.
    const ObjectRows::Columns& objectColumns(const wxSQLite3ResultSet& rs);

    wxSQLite3Statement statement;

private:
    std::optional<ObjectRows::Columns> columns;
    int columnsCompiledAt = 0;
};
}  // namespace Sync
}  // namespace Brisel
