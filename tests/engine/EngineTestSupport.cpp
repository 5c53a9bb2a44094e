#include "EngineTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "support/TestSupport.h"

namespace dunmere::test {

void execSql(const std::string& file, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(file);
    db.ExecuteUpdate(sql);
}

std::vector<std::string> queryColumn(const std::string& file, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(file);
    std::vector<std::string> out;
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    while (rs.NextRow()) out.push_back(rs.IsNull(0) ? std::string("<null>") : rs.GetAsString(0));
    return out;
}

std::string queryText(const std::string& file, const std::string& sql) {
    auto values = queryColumn(file, sql);
    return values.empty() ? std::string("<none>") : values.front();
}

long long queryInt(const std::string& file, const std::string& sql) {
    wxSQLite3Database db;
    db.Open(file);
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    return rs.NextRow() ? rs.GetInt64(0, 0) : -1;
}

std::vector<std::string> tableColumns(const std::string& file, const std::string& table) {
    wxSQLite3Database db;
    db.Open(file);
    std::vector<std::string> out;
    wxSQLite3ResultSet rs = db.ExecuteQuery("PRAGMA table_info(" + table + ");");
    while (rs.NextRow()) out.push_back(rs.GetString("name"));
    return out;
}

std::string dumpDatabase(const std::string& file) {
    wxSQLite3Database db;
    db.Open(file);
    std::ostringstream out;
    std::vector<std::string> tables;
    {
        wxSQLite3ResultSet rs = db.ExecuteQuery("select type, name, sql from sqlite_master order by name;");
        while (rs.NextRow()) {
            out << rs.GetAsString(0) << "|" << rs.GetAsString(1) << "|" << rs.GetAsString(2) << "\n";
            if (rs.GetAsString(0) == "table" && rs.GetAsString(1).rfind("sqlite_", 0) != 0)
                tables.push_back(rs.GetAsString(1));
        }
    }
    for (const auto& table : tables) {
        wxSQLite3ResultSet rs = db.ExecuteQuery("select * from \"" + table + "\" order by 1;");
        while (rs.NextRow()) {
            out << table << ":";
            for (int i = 0; i < rs.GetColumnCount(); ++i)
                out << (rs.IsNull(i) ? std::string("<null>") : rs.GetAsString(i)) << "|";
            out << "\n";
        }
    }
    return out.str();
}

std::string trashedAs(const std::string& original) {
    const std::string trash = Platform::dataHome() + "/Trash";
    if (!Poco::File(trash + "/info").exists()) return "";
    for (Poco::DirectoryIterator it(trash + "/info"), end; it != end; ++it) {
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 5, "Path=") != 0) continue;
            std::string path;
            Poco::URI::decode(line.substr(5), path);
            if (path != original) continue;
            const std::string name = it.name();
            return trash + "/files/" + name.substr(0, name.size() - std::string(".trashinfo").size());
        }
    }
    return "";
}

ScopedBrokenTrash::ScopedBrokenTrash() : trash_(Platform::dataHome() + "/Trash") {
    makeDirs(Platform::dataHome());
    hadTrash_ = fileExists(trash_);
    if (hadTrash_) {
        EXPECT_EQ(::rename(trash_.c_str(), (trash_ + ".aside").c_str()), 0);
    }
    writeFile(trash_, "not a folder");
}

ScopedBrokenTrash::~ScopedBrokenTrash() {
    ::unlink(trash_.c_str());
    if (hadTrash_) {
        EXPECT_EQ(::rename((trash_ + ".aside").c_str(), trash_.c_str()), 0);
    }
}

}  // namespace dunmere::test
