#include "dunmere/engine/runner/Branding.h"

#ifndef DUNMERE_VERSION_TEXT
#define DUNMERE_VERSION_TEXT "0.0.0.0"
#endif

namespace Brisel {
namespace Sync {

std::string productName = "Nimbrel";
std::string userDataName = "Nimbrel";

std::string programVersionText() { return DUNMERE_VERSION_TEXT; }

std::string buildDateText() {
    // The compiler pads a one-digit day with a blank ("Jan  5 2024").
    std::string date = __DATE__;
    if (date.size() > 4 && date[4] == ' ') date[4] = '0';
    return date;
}

}  // namespace Sync
}  // namespace Brisel
