// The sync database against plain SQLite: saving and loading a store of 100,000 records and
// 10,000 lookups by path, each next to a prepared-statement loop over the same rows in one
// transaction, which is as fast as SQLite itself goes. Prints each time and the ratio.
//
//   bench_syncdb [records] [lookups] [folder for the database files]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/sync/KwSyncRecord.h"
#include "synccore/TimeUtil.h"
#include "synccore/datasync/DataSyncStore.h"

using Brisel::DataSync::DataSyncStore;
using Brisel::Sync::KwSyncDB;
using Brisel::Sync::KwSyncRecord;
using Brisel::Sync::KwSyncRecordPtr;

namespace {

const std::string kFolder = "/alice/Bench";

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of a few runs, each on a fresh setup.
double median(int runs, const std::function<double()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(run());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// 100 folders of files, the relative paths "dNN/file-N.txt".
std::vector<KwSyncRecordPtr> makeRecords(int count) {
    std::vector<KwSyncRecordPtr> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string parent = "d" + std::to_string(i % 100);
        const std::string name = "file-" + std::to_string(i) + ".txt";
        const std::string relative = parent + "/" + name;
        const Brisel::DataSync::DataSyncRecord base(Brisel::Util::uuidFromString(relative),
                                                    139000000000000000LL + i, "laptop",
                                                    139000000000000000LL + i, "laptop", 0, 0, "", 0);
        out.push_back(boost::make_shared<KwSyncRecord>(
            base, 1, name, kFolder + "/" + parent, kFolder + "/" + relative, 1000 + i,
            138000000000000000LL + i, "", "", name, kFolder, parent, relative, "crc" + std::to_string(i),
            "2023-01-02 03:04:05", ""));
    }
    return out;
}

struct RawDb {
    explicit RawDb(const std::string& file) { check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "open"); }
    ~RawDb() { sqlite3_close(db); }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
        return st;
    }
    sqlite3* db = nullptr;
};

void bindText(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The reference writer: one prepared statement, every column bound, one transaction.
void rawWrite(const std::string& file, const std::vector<KwSyncRecordPtr>& records, bool update) {
    RawDb raw(file);
    raw.exec("begin transaction");
    const char* const updateSql =
        "update OBJECT set TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, ATTRIBS=?8, "
        "FLAGS=?9, FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, CREATEDPEER=?14, "
        "ISDELETED=?15, SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, FILECRC=?19, FILEMOD=?20, "
        "FILEID=?21, DEFERREDDELETE=?22 where OBJID=?1";
    const char* const insertSql =
        "insert into OBJECT values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?18, ?19, ?20, ?21, ?22)";
    sqlite3_stmt* st = raw.prepare(update ? updateSql : insertSql);
    for (const auto& r : records) {
        bindText(st, 1, r->id.toString());
        sqlite3_bind_int(st, 2, r->getType());
        bindText(st, 3, r->getName());
        bindText(st, 4, r->getParent());
        bindText(st, 5, r->getFullPath());
        sqlite3_bind_int64(st, 6, r->getSize());
        sqlite3_bind_int64(st, 7, r->getModified());
        bindText(st, 8, r->getAttribs());
        bindText(st, 9, r->getFlags());
        bindText(st, 10, r->getFriendly());
        sqlite3_bind_int64(st, 11, r->updatedVersion);
        bindText(st, 12, r->updatedPeer);
        sqlite3_bind_int64(st, 13, r->createdVersion);
        bindText(st, 14, r->createdPeer);
        sqlite3_bind_int(st, 15, r->deleted);
        bindText(st, 16, r->getSyncFolder());
        bindText(st, 17, r->getLocalParent());
        bindText(st, 18, r->getLocalFullPath());
        bindText(st, 19, r->getFileCrc());
        bindText(st, 20, r->getFileMod());
        bindText(st, 21, r->getFileId());
        sqlite3_bind_int(st, 22, r->deferredDelete);
        check(sqlite3_step(st) == SQLITE_DONE, "step");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    raw.exec("commit transaction");
}

struct RawRow {
    std::string text[16];
    sqlite3_int64 number[6];
};

std::string columnText(sqlite3_stmt* st, int i) {
    const unsigned char* p = sqlite3_column_text(st, i);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st, i)) : std::string();
}

// Reads all 22 columns of the current row.
void readRow(sqlite3_stmt* st, RawRow& row) {
    static const int textColumns[16] = {0, 2, 3, 4, 7, 8, 9, 11, 13, 15, 16, 17, 18, 19, 20, 21};
    static const int numberColumns[6] = {1, 5, 6, 10, 12, 14};
    for (int i = 0; i < 16; ++i) row.text[i] = columnText(st, textColumns[i]);
    for (int i = 0; i < 6; ++i) row.number[i] = sqlite3_column_int64(st, numberColumns[i]);
}

size_t rawReadFolder(const std::string& file) {
    RawDb raw(file);
    std::vector<RawRow> rows;
    raw.exec("begin transaction");
    sqlite3_stmt* st = raw.prepare("select * FROM OBJECT where SYNCFOLDER=?");
    bindText(st, 1, kFolder);
    while (sqlite3_step(st) == SQLITE_ROW) {
        rows.emplace_back();
        readRow(st, rows.back());
    }
    sqlite3_finalize(st);
    raw.exec("commit transaction");
    return rows.size();
}

// With `oneTransaction` false every lookup is a transaction of its own, as a lookup made on its
// own through the program's interface is: SQLite then takes and drops its file lock and checks
// the file for changes each time.
size_t rawLookups(const std::string& file, const std::vector<std::string>& paths, bool oneTransaction) {
    RawDb raw(file);
    size_t found = 0;
    if (oneTransaction) raw.exec("begin transaction");
    sqlite3_stmt* st = raw.prepare("select * FROM OBJECT WHERE FULLPATH=?");
    RawRow row;
    for (const auto& path : paths) {
        bindText(st, 1, path);
        if (sqlite3_step(st) == SQLITE_ROW) {
            readRow(st, row);
            ++found;
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (oneTransaction) raw.exec("commit transaction");
    return found;
}

// A database file with the program's schema and nothing in it.
void freshFile(const std::string& file) {
    std::remove(file.c_str());
    KwSyncDB db;
    check(db.open(file), "create schema");
}

// A store holding the records as new local items (every record marked changed).
boost::shared_ptr<DataSyncStore> storeOf(const std::vector<KwSyncRecordPtr>& records) {
    auto store = boost::make_shared<DataSyncStore>();
    for (const auto& r : records) {
        store->loadRecord(r);
        store->markChanged(r);
    }
    return store;
}

void report(const char* what, double ours, double reference) {
    std::printf("%-44s %9.3f s   plain SQLite %9.3f s   ratio %5.2fx\n", what, ours, reference,
                ours / reference);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
        const int lookupCount = argc > 2 ? std::atoi(argv[2]) : 10000;
        std::string folder = argc > 3 ? argv[3] : "";
        if (folder.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            folder = tmp && *tmp ? tmp : "/tmp";
        }
        const std::string ours = folder + "/bench-dunmere-" + std::to_string(::getpid()) + ".db";
        const std::string reference = folder + "/bench-plain-" + std::to_string(::getpid()) + ".db";
        const int runs = 3;

        std::printf("%d records, %d lookups, median of %d runs, files in %s\n", count, lookupCount, runs,
                    folder.c_str());
        const std::vector<KwSyncRecordPtr> records = makeRecords(count);

        // Save of a new folder: every record inserted.
        const double saveNew = median(runs, [&] {
            freshFile(ours);
            KwSyncDB db;
            check(db.open(ours), "open");
            auto store = storeOf(records);
            int written = 0;
            const double t =
                seconds([&] { check(db.saveDataStore(kFolder, *store, written, false, "", false), "save"); });
            check(written == count, "count");
            return t;
        });
        const double rawNew = median(runs, [&] {
            freshFile(reference);
            return seconds([&] { rawWrite(reference, records, false); });
        });
        report("saveDataStore, new records", saveNew, rawNew);

        // Save of a folder whose every record changed: every row updated.
        const double saveChanged = median(runs, [&] {
            KwSyncDB db;
            check(db.open(ours), "open");
            auto store = storeOf(records);
            int written = 0;
            return seconds(
                [&] { check(db.saveDataStore(kFolder, *store, written, false, "", false), "save"); });
        });
        const double rawChanged =
            median(runs, [&] { return seconds([&] { rawWrite(reference, records, true); }); });
        report("saveDataStore, changed records", saveChanged, rawChanged);

        const double load = median(runs, [&] {
            KwSyncDB db;
            check(db.open(ours), "open");
            DataSyncStore store;
            const double t = seconds([&] { check(db.loadDataStore(kFolder, "laptop", store), "load"); });
            check(store.records().size() == static_cast<size_t>(count), "loaded count");
            return t;
        });
        const double rawLoad = median(runs, [&] {
            size_t n = 0;
            const double t = seconds([&] { n = rawReadFolder(reference); });
            check(n == static_cast<size_t>(count), "raw count");
            return t;
        });
        report("loadDataStore", load, rawLoad);

        std::mt19937 random(42);
        std::vector<std::string> fullPaths, localPaths;
        for (int i = 0; i < lookupCount; ++i) {
            const auto& r = records[random() % records.size()];
            fullPaths.push_back(r->getFullPath());
            localPaths.push_back(r->getLocalFullPath());
        }
        const double lookups = median(runs, [&] {
            KwSyncDB db;
            check(db.open(ours), "open");
            size_t found = 0;
            const double t = seconds([&] {
                for (const auto& path : fullPaths)
                    if (db.findRecordByFullPath(path)) ++found;
            });
            check(found == fullPaths.size(), "found");
            return t;
        });
        const double localLookups = median(runs, [&] {
            KwSyncDB db;
            check(db.open(ours), "open");
            size_t found = 0;
            const double t = seconds([&] {
                std::vector<KwSyncRecordPtr> out;
                for (const auto& path : localPaths) {
                    out.clear();
                    db.findRecordsByLocalPath(kFolder, path, out);
                    found += out.size();
                }
            });
            check(found == localPaths.size(), "found local");
            return t;
        });
        auto rawLookup = [&](bool oneTransaction) {
            return median(runs, [&] {
                size_t found = 0;
                const double t = seconds([&] { found = rawLookups(reference, fullPaths, oneTransaction); });
                check(found == fullPaths.size(), "raw found");
                return t;
            });
        };
        const double rawOne = rawLookup(true);
        const double rawEach = rawLookup(false);
        report("findRecordByFullPath x lookups", lookups, rawOne);
        report("findRecordsByLocalPath x lookups", localLookups, rawOne);
        std::printf("against a plain loop whose every lookup is its own transaction:\n");
        report("findRecordByFullPath x lookups", lookups, rawEach);
        report("findRecordsByLocalPath x lookups", localLookups, rawEach);

        std::remove(ours.c_str());
        std::remove(reference.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_syncdb: %s\n", e.what());
        return 1;
    } catch (const wxSQLite3Exception& e) {
        std::fprintf(stderr, "bench_syncdb: %s\n", e.GetMessage().c_str());
        return 1;
    }
}
