#include "EngineTestSupport.h"

#include <sstream>

namespace dunmere::test {

class LogCapture::Channel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(msg.getPriority(), msg.getText());
    }
    std::vector<std::pair<Poco::Message::Priority, std::string>> taken() const {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }

private:
    mutable std::mutex m;
    std::vector<std::pair<Poco::Message::Priority, std::string>> lines;
};

LogCapture::LogCapture(const std::string& loggerName)
    : channel_(new Channel), logger_(Poco::Logger::get(loggerName)) {
    logger_.setChannel(channel_);
    logger_.setLevel(Poco::Message::PRIO_TRACE);
}

LogCapture::~LogCapture() {
    logger_.setChannel(nullptr);
    logger_.setLevel(Poco::Message::PRIO_INFORMATION);
}

std::vector<std::string> LogCapture::texts(Poco::Message::Priority priority) const {
    std::vector<std::string> out;
    for (const auto& line : channel_->taken())
        if (line.first == priority) out.push_back(line.second);
    return out;
}

int LogCapture::count(const std::string& part) const {
    int n = 0;
    for (const auto& line : channel_->taken())
        if (line.second.find(part) != std::string::npos) ++n;
    return n;
}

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
