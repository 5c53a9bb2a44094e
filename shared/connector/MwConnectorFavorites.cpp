// The user's favourites lists and the entries of one list.
#include "connector/MwConnector.h"

namespace Nimbrel {

namespace {
// Fetches favourites by GET through the shared getRecordList, each method supplying its query and
// the element name that becomes a record; the timeout is common to both.
constexpr int kFavoritesTimeoutSeconds = 120;
}

bool MwConnector::getAllFavoriteLists(const std::string& type, SAXRecordList& records) {
    // The type is encoded so that an "&" inside it cannot start another query parameter.
    return getRecordList("Nimbrel::MwConnector::getAllFavoriteLists", "Not authenticated. Cannot get favorite lists",
                         "/core/getallfavoritelists?type=" + encodeFormValue(type), kFavoritesTimeoutSeconds,
                         "favoritelist", records);
}

bool MwConnector::getFavoritesInList(const std::string& id, SAXRecordList& records) {
    return getRecordList("Nimbrel::MwConnector::getFavoritesInList", "Not authenticated. Cannot get favorites in list",
                         "/core/getfavoritesinlist?id=" + encodeFormValue(id) + "&fc=1", kFavoritesTimeoutSeconds,
                         "entry", records);
}

}  // namespace Nimbrel
