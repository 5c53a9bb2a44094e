/*
 * Fills activity entries by three routes: dated now, dated by the caller, or read back from stored
 * text. The first two describe new entries and leave itemId 0; only the third takes an id.
 */
#include "dunmere/engine/db/KwActivity.h"

#include <Poco/Timestamp.h>

#include "synccore/TimeUtil.h"
#include "synccore/datasync/StatusSet.h"

namespace Brisel {
namespace Sync {

// Turns the clock's UTC value into a Poco::DateTime and delegates to the constructor below, so new
// entries get their zero itemId in one place.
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
    : date(Brisel::Util::parseUtcTime(dateText)),
      level(level),
      type(type),
      message(message),
      fullPath(fullPath),
      itemId(itemId),
      friendly(friendly) {}

}  // namespace Sync
}  // namespace Brisel
