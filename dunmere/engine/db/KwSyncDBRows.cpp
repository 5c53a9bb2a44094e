/*
 * Maps sync records to rows of the OBJECT table and back. One set of numbered parameters serves
 * the insert and both updates, so a single bind routine fills whichever statement is prepared. In
 * the other direction, column positions are looked up by name once, cached beside the statement,
 * and then used to build a record from each row.
 */
#include "dunmere/engine/db/KwSyncDBRows.h"

#include <boost/make_shared.hpp>

namespace Brisel {
namespace Sync {
namespace ObjectRows {

// The parameter numbers are a contract with bind: ?1 is the key and ?2 to ?22 follow this column
// list. A new column must be added here, in the shared SET list, in bind and in Columns and read
// together.
const char* const kInsert =
    "insert into OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, "
    "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, "
    "LOCALFULLPATH, FILECRC, FILEMOD, FILEID, DEFERREDDELETE) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22);";

// clang-format off
#define DUNMERE_OBJECT_SET                                                                        \
    "update OBJECT set TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, "          \
    "ATTRIBS=?8, FLAGS=?9, FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, " \
    "CREATEDPEER=?14, ISDELETED=?15, SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, "        \
    "FILECRC=?19, FILEMOD=?20, "
// clang-format on

const char* const kUpdate = DUNMERE_OBJECT_SET "DEFERREDDELETE=?22 where OBJID=?1;";
// Differs from kUpdate only in writing ?21. kUpdate skips that number, so the stored FILEID
// survives, while DEFERREDDELETE stays ?22 in both.
const char* const kUpdateWithFileId = DUNMERE_OBJECT_SET "FILEID=?21, DEFERREDDELETE=?22 where OBJID=?1;";

#undef DUNMERE_OBJECT_SET

// The flags text comes from the caller, not from the record. Pass withFileId as true for
// statements that use ?21.
void bind(wxSQLite3Statement& statement, const KwSyncRecord& record, const std::string& flags,
          bool withFileId, const std::string& fileId) {
    statement.Bind(1, record.id.toString());
    statement.Bind(2, record.getType());
    statement.Bind(3, record.getName());
    statement.Bind(4, record.getParent());
    statement.Bind(5, record.getFullPath());
    statement.Bind(6, record.getSize());
    statement.Bind(7, record.getModified());
    statement.Bind(8, record.getAttribs());
    statement.Bind(9, flags);
    statement.Bind(10, record.getFriendly());
    statement.Bind(11, record.updatedVersion);
    statement.Bind(12, record.updatedPeer);
    statement.Bind(13, record.createdVersion);
    statement.Bind(14, record.createdPeer);
    // Only exactly 1 counts as deleted; a value such as 2 or -1 is stored as 0.
    statement.Bind(15, record.deleted == 1 ? 1 : 0);
    statement.Bind(16, record.getSyncFolder());
    statement.Bind(17, record.getLocalParent());
    statement.Bind(18, record.getLocalFullPath());
    statement.Bind(19, record.getFileCrc());
    statement.Bind(20, record.getFileMod());
    // When skipped on an insert, ?21 stays NULL on a fresh statement, but SQLite keeps earlier
    // bindings across a reset.
    if (withFileId) statement.Bind(21, fileId);
    statement.Bind(22, record.deferredDelete == 1 ? 1 : 0);
}

// Lookup by name makes the order of the select list irrelevant, but the result set must contain
// all these columns.
Columns::Columns(const wxSQLite3ResultSet& rs)
    : objid(rs.FindColumnIndex("OBJID")),
      type(rs.FindColumnIndex("TYPE")),
      name(rs.FindColumnIndex("NAME")),
      parent(rs.FindColumnIndex("PARENT")),
      fullPath(rs.FindColumnIndex("FULLPATH")),
      size(rs.FindColumnIndex("SIZE")),
      modified(rs.FindColumnIndex("MODIFIED")),
      attribs(rs.FindColumnIndex("ATTRIBS")),
      flags(rs.FindColumnIndex("FLAGS")),
      friendly(rs.FindColumnIndex("FRIENDLY")),
      updatedVersion(rs.FindColumnIndex("UPDATEDVERSION")),
      updatedPeer(rs.FindColumnIndex("UPDATEDPEER")),
      createdVersion(rs.FindColumnIndex("CREATEDVERSION")),
      createdPeer(rs.FindColumnIndex("CREATEDPEER")),
      isDeleted(rs.FindColumnIndex("ISDELETED")),
      syncFolder(rs.FindColumnIndex("SYNCFOLDER")),
      localParent(rs.FindColumnIndex("LOCALPARENT")),
      localFullPath(rs.FindColumnIndex("LOCALFULLPATH")),
      fileCrc(rs.FindColumnIndex("FILECRC")),
      fileMod(rs.FindColumnIndex("FILEMOD")),
      fileId(rs.FindColumnIndex("FILEID")),
      deferredDelete(rs.FindColumnIndex("DEFERREDDELETE")) {}

KwSyncRecordPtr read(const wxSQLite3ResultSet& rs, const Columns& c) {
    Poco::UUID id;
    // An OBJID that does not parse as a UUID yields a null pointer, so callers must check before
    // using the record.
    if (!id.tryParse(rs.GetString(c.objid))) return KwSyncRecordPtr();
    const Brisel::DataSync::DataSyncRecord base(id, rs.GetInt64(c.updatedVersion, 0),
                                                rs.GetString(c.updatedPeer), rs.GetInt64(c.createdVersion, 0),
                                                rs.GetString(c.createdPeer), rs.GetBool(c.isDeleted) ? 1 : 0,
                                                0, std::string(), rs.GetBool(c.deferredDelete) ? 1 : 0);
    // TYPE reads as the leading decimal number of the column's text (0 without one), which is
    // SQLite's own conversion.
    return boost::make_shared<KwSyncRecord>(
        base, rs.GetInt(c.type, 0), rs.GetString(c.name), rs.GetString(c.parent), rs.GetString(c.fullPath),
        rs.GetInt64(c.size, 0), rs.GetInt64(c.modified, 0), rs.GetString(c.attribs), rs.GetString(c.flags),
        rs.GetString(c.friendly), rs.GetString(c.syncFolder), rs.GetString(c.localParent),
        rs.GetString(c.localFullPath), rs.GetString(c.fileCrc), rs.GetString(c.fileMod),
        rs.GetString(c.fileId));
}

}  // namespace ObjectRows

// Call this with a result set of this same statement. The returned reference points into the
// cache, and a later rebuild replaces its contents.
const ObjectRows::Columns& CachedStatement::objectColumns(const wxSQLite3ResultSet& rs) {
    const int compiled = statement.GetRecompileCount();
    // SQLite can recompile a statement after a schema change, which may shift column positions.
    // For example, positions cached at count 0 are rebuilt when the count reads 1, then reused
    // while it stays 1.
    if (!columns || compiled != columnsCompiledAt) {
        columns.emplace(rs);
        // Recorded after the lookup, so a lookup that throws does not mark the new count as done.
        columnsCompiledAt = compiled;
    }
    return *columns;
}

}  // namespace Sync
}  // namespace Brisel
