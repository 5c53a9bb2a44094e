#include "dunmere/engine/db/KwActivity.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

#include <cctype>

#include "synccore/datasync/StatusSet.h"

namespace Brisel {
namespace Sync {

namespace {

// The date parser reads past text it does not expect ("not a date" gives the year 0); insist on
// the one shape the log writes.
void checkDateShape(const std::string& text) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    bool ok = text.size() == sizeof(shape) - 1;
    for (size_t i = 0; ok && i < text.size(); ++i) {
        ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i];
    }
    if (!ok) throw Poco::SyntaxException("Activity date is not \"%Y-%m-%d %H:%M:%S\"", text);
}

}  // namespace

KwActivity::KwActivity(int level, int type, const std::string& message, const std::string& fullPath,
                       const std::string& friendly)
    : KwActivity(Poco::DateTime(Poco::Timestamp::fromUtcTime(Brisel::DataSync::versionNow())), level, type,
                 message, fullPath, friendly) {}

KwActivity::KwActivity(const Poco::DateTime& date, int level, int type, const std::string& message,
                       const std::string& fullPath, const std::string& friendly)
    : date(date),
      level(level),
      type(type),
      message(message),
      fullPath(fullPath),
      itemId(0),
      friendly(friendly) {}

KwActivity::KwActivity(int itemId, int level, int type, const std::string& message,
                       const std::string& fullPath, const std::string& dateText, const std::string& friendly)
    : level(level), type(type), message(message), fullPath(fullPath), itemId(itemId), friendly(friendly) {
    // The stored text has no zone: it is UTC as written, so the zone the parser reports is not
    // applied.
    checkDateShape(dateText);
    int zoneDifferential = 0;
    date = Poco::DateTimeParser::parse("%Y-%m-%d %H:%M:%S", dateText, zoneDifferential);
}

}  // namespace Sync
}  // namespace Brisel
