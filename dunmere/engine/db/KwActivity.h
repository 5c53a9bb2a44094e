// One entry of the activity log (table ACTIVITY of "kwactivity.db"), the user-facing history of
// downloads, uploads, conflicts, deletes, errors and skipped items.
#pragma once

#include <Poco/DateTime.h>

#include <boost/shared_ptr.hpp>
#include <string>

#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// The name in the "who" place of an entry the local scan writes for an item it skips: no user's
// name, so the desktop shows it in the user's language.
inline constexpr const char* kLocalFileFriendlyName = N_("Local File");

// ACTIVITY.TYPE.
enum ActivityType {
    ACTIVITY_DOWNLOAD = 1,
    ACTIVITY_UPLOAD = 2,
    ACTIVITY_CONFLICT = 3,
    ACTIVITY_DELETE = 4,
    ACTIVITY_SYNC_ERROR = 5,
    ACTIVITY_TRANSFER_ERROR = 6,
    ACTIVITY_SKIPPED = 7,
};

// Passed to KwActivityDB::getActivities in place of a type.
enum ActivityFilter {
    ACTIVITY_FILTER_INFO = -1,             // every type but 3, 5, 6 and 7
    ACTIVITY_FILTER_PROBLEMS = -2,         // 3, 5 and 6
    ACTIVITY_FILTER_ALL_BUT_SKIPPED = -3,  // every type but 7
};

class KwActivity {
public:
    // A new entry dated now (UTC), not yet stored (itemId 0). Now comes from the program's clock
    // (Brisel::DataSync::versionNow), which tests may replace.
    KwActivity(int level, int type, const std::string& message, const std::string& fullPath,
               const std::string& friendly);
    // A new entry with the given date (UTC), for callers that take time from their own clock.
    KwActivity(const Poco::DateTime& date, int level, int type, const std::string& message,
               const std::string& fullPath, const std::string& friendly);
    // An entry read back; the date text is "%Y-%m-%d %H:%M:%S" in UTC. Throws
    // Poco::SyntaxException when the text does not parse.
    KwActivity(int itemId, int level, int type, const std::string& message, const std::string& fullPath,
               const std::string& dateText, const std::string& friendly);

    Poco::DateTime date;  // UTC
    int level;
    int type;  // ActivityType
    std::string message;
    std::string fullPath;  // local path of the item
    int itemId;            // ACTIVITY.ITEMID; 0 until stored
    std::string friendly;
};

using KwActivityPtr = boost::shared_ptr<KwActivity>;

}  // namespace Sync
}  // namespace Brisel
