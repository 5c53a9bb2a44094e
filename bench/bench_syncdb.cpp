// The sync database against plain SQLite: saving and loading a store of 100,000 records and
// 10,000 lookups by path, each next to a prepared-statement loop over the same rows, which is as
// fast as SQLite itself goes. Saves and loads are compared with a loop in one transaction; the
// lookups twice: one by one (each its own transaction) against a loop whose every lookup is a
// transaction of its own, and inside a LookupBatch against a loop in one transaction. Prints
// each time, the ratio and, for the lookups, the ratio they are held to.
//
//   bench_syncdb [--records N] [--lookups N] [--dir DIR]
//
// Defaults: 100,000 records, 10,000 lookups, the database files in $TMPDIR (removed at the end).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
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

const char* const kLocalExactSql =
    "select * FROM OBJECT WHERE ISDELETED = 0 AND +SYNCFOLDER = ? AND LOCALFULLPATH = ? ORDER BY rowid";
const char* const kLocalBelowSql =
    "select * FROM OBJECT WHERE ISDELETED = 0 AND +SYNCFOLDER = ? AND LOCALFULLPATH >= ? AND "
    "LOCALFULLPATH < ? ORDER BY rowid";

// The lookups the bench makes: one record by server path, or a local path and everything below it
// (two queries: the path itself, then the range of the texts that begin with path + "/").
enum class Lookup { fullPath, localPath };

// The reference lookups, timed without opening the file or preparing the statements. With
// `oneTransaction` false every lookup is a transaction of its own, as a lookup made on its own
// through the program's interface is: SQLite then takes and drops its file lock and checks the
// file for changes each time. A single query runs as SQLite's own transaction; the two queries of
// a local-path lookup run between a BEGIN and a COMMIT, both prepared once.
double rawLookups(const std::string& file, const std::vector<std::string>& paths, Lookup kind,
                  bool oneTransaction, size_t& found) {
    RawDb raw(file);
    found = 0;
    sqlite3_stmt* byFullPath = raw.prepare("select * FROM OBJECT WHERE FULLPATH=?");
    sqlite3_stmt* exact = raw.prepare(kLocalExactSql);
    sqlite3_stmt* below = raw.prepare(kLocalBelowSql);
    sqlite3_stmt* begin = raw.prepare("begin");
    sqlite3_stmt* commit = raw.prepare("commit");
    auto run = [](sqlite3_stmt* st) {
        check(sqlite3_step(st) == SQLITE_DONE, "begin/commit");
        sqlite3_reset(st);
    };
    RawRow row;
    auto readAll = [&](sqlite3_stmt* st) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            readRow(st, row);
            ++found;
        }
        sqlite3_reset(st);
    };
    const double t = seconds([&] {
        if (oneTransaction) run(begin);
        for (const auto& path : paths) {
            if (kind == Lookup::fullPath) {
                bindText(byFullPath, 1, path);
                if (sqlite3_step(byFullPath) == SQLITE_ROW) {
                    readRow(byFullPath, row);
                    ++found;
                }
                sqlite3_reset(byFullPath);
                continue;
            }
            if (!oneTransaction) run(begin);
            bindText(exact, 1, kFolder);
            bindText(exact, 2, path);
            readAll(exact);
            bindText(below, 1, kFolder);
            bindText(below, 2, path + "/");
            bindText(below, 3, path + "0");
            readAll(below);
            if (!oneTransaction) run(commit);
        }
        if (oneTransaction) run(commit);
    });
    for (sqlite3_stmt* st : {byFullPath, exact, below, begin, commit}) sqlite3_finalize(st);
    return t;
}

// The program's lookups, one by one or inside a LookupBatch.
double ourLookups(const std::string& file, const std::vector<std::string>& paths, Lookup kind, bool batched,
                  size_t& found) {
    KwSyncDB db;
    check(db.open(file), "open");
    found = 0;
    std::vector<KwSyncRecordPtr> out;
    return seconds([&] {
        std::unique_ptr<KwSyncDB::LookupBatch> batch;
        if (batched) batch.reset(new KwSyncDB::LookupBatch(db));
        for (const auto& path : paths) {
            if (kind == Lookup::fullPath) {
                if (db.findRecordByFullPath(path)) ++found;
                continue;
            }
            out.clear();
            db.findRecordsByLocalPath(kFolder, path, out);
            found += out.size();
        }
    });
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

void reportPair(const char* what, const char* reference, double ours, double plain, double ratio,
                double target) {
    std::printf("%-38s %7.3f s   plain SQLite, %-24s %7.3f s   ratio %5.2fx   target <= %.2fx: %s\n", what,
                ours, reference, plain, ratio, target, ratio <= target ? "met" : "MISSED");
}

const char* const kUsage =
    "usage: bench_syncdb [--records N] [--lookups N] [--dir DIR]\n"
    "Saves and loads a store of N records and looks records up by path, against plain SQLite.\n"
    "Defaults: 100,000 records, 10,000 lookups, the database files in DIR (default $TMPDIR),\n"
    "removed at the end.\n";

// The benchmark; runMain answers its command-line errors.
int run(int argc, char** argv) {
    try {
        int count = 100000;
        int lookupCount = 10000;
        std::string folder;
        bench::parseOptions(
            argc, argv,
            [&](const std::string& a, const std::function<std::string()>& value) {
                if (a == "--records")
                    count = static_cast<int>(bench::numberOption(a, value()));
                else if (a == "--lookups")
                    lookupCount = static_cast<int>(bench::numberOption(a, value()));
                else
                    return false;
                return true;
            },
            nullptr, &folder);
        if (folder.empty()) folder = bench::tempBase();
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
        // Lookups take milliseconds, so a busy machine moves single runs a lot: each of ours is
        // paired with its reference run right before or after it (the order alternating), and the
        // ratio held to its target is the median of the pairs' ratios.
        const int lookupRuns = 9;
        const size_t want = fullPaths.size();
        struct Pair {
            double ours, reference, ratio;
        };
        auto paired = [&](const std::vector<std::string>& paths, Lookup kind, bool batched) {
            std::vector<double> a, b, ratios;
            for (int i = 0; i < lookupRuns; ++i) {
                size_t found = 0, rawFound = 0;
                double t, r;
                if (i % 2 == 0) {
                    t = ourLookups(ours, paths, kind, batched, found);
                    r = rawLookups(reference, paths, kind, batched, rawFound);
                } else {
                    r = rawLookups(reference, paths, kind, batched, rawFound);
                    t = ourLookups(ours, paths, kind, batched, found);
                }
                check(found == want && rawFound == want, "lookups found");
                a.push_back(t);
                b.push_back(r);
                ratios.push_back(t / r);
            }
            auto mid = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            return Pair{mid(a), mid(b), mid(ratios)};
        };
        std::printf("lookups, %d paired runs each; the ratio is the median of the pairs' ratios:\n",
                    lookupRuns);
        struct Row {
            const char* name;
            Lookup kind;
        };
        for (const Row& r : {Row{"findRecordByFullPath", Lookup::fullPath},
                             Row{"findRecordsByLocalPath", Lookup::localPath}}) {
            const std::vector<std::string>& paths = r.kind == Lookup::fullPath ? fullPaths : localPaths;
            const Pair each = paired(paths, r.kind, false);
            const Pair batched = paired(paths, r.kind, true);
            reportPair((std::string(r.name) + ", one by one").c_str(), "a transaction per lookup", each.ours,
                       each.reference, each.ratio, 1.1);
            reportPair((std::string(r.name) + ", in a LookupBatch").c_str(), "one transaction", batched.ours,
                       batched.reference, batched.ratio, 1.2);
            std::printf("  one by one against the loop in one transaction: %.2fx\n",
                        each.ours / batched.reference);
        }

        std::remove(ours.c_str());
        std::remove(reference.c_str());
        return 0;
    } catch (const wxSQLite3Exception& e) {
        throw std::runtime_error(e.GetMessage());
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::runMain("bench_syncdb", kUsage, [&] { return run(argc, argv); });
}
