#include "EngineTestSupport.h"

#include <sstream>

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

}  // namespace dunmere::test
