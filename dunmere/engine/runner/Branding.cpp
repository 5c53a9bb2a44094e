/*
 * Holds the process-wide branding texts and fills them in two layers: the program's built-in
 * defaults, then the text entries of an optional XML file. Desktop and service share the same code
 * and differ in the default set they pass in. The texts are plain globals without a lock, so they
 * must be settled before other threads read them. Version and build date come from the compilation
 * itself.
 */
#include "dunmere/engine/runner/Branding.h"

#include <Poco/Logger.h>

#include "synccore/VariantRow.h"

#ifndef DUNMERE_VERSION_TEXT
// Used when the build does not pass a version on the compiler's command line.
#define DUNMERE_VERSION_TEXT "0.0.0.0"
#endif

namespace Brisel {
namespace Sync {

namespace {
// The update manifests are fetched over TLS: a manifest read over plain http could be changed on
// the way and point the user at any download.
const char* const kUpdateServer = "https://updates.quenzar.example";
}  // namespace

// These initial values are built during static initialisation, so static objects in other source
// files cannot rely on them in their own constructors.
std::string productName = "Nimbrel";
std::string storeData = "NimbrelOstrelData";
std::string userDataName = "Nimbrel";
std::string updateUrl = std::string(kUpdateServer) + "/briseltarnwick/live/fostrelversion64.xml";

BrandingValues desktopBranding() {
    return {"Nimbrel", "NimbrelOstrelData", "Nimbrel",
            std::string(kUpdateServer) + "/briseltarnwick/live/fostrelversion64.xml"};
}

// Differs from the desktop set in the data folder name and the manifest file.
BrandingValues serviceBranding() {
    return {"Nimbrel", "NimbrelSyncData", "Nimbrel",
            std::string(kUpdateServer) + "/briseltarnwick/live/filesyncversion.xml"};
}

void applyBranding(const BrandingValues& defaults, const std::string& customFile) {
    productName = defaults.productName;
    storeData = defaults.storeData;
    userDataName = defaults.userData;
    updateUrl = defaults.updateUrl;

    Brisel::Data::VariantRow row;
    // The defaults are already in place here, so leaving early still gives a complete set.
    if (!row.readXmlFile(customFile)) return;
    const std::pair<const char*, std::string*> keys[] = {{"productname", &productName},
                                                         {"storedata", &storeData},
                                                         {"userdata", &userDataName},
                                                         {"updateurl", &updateUrl}};
    for (const auto& [key, value] : keys) {
        if (!row.exists(key)) continue;
        const Brisel::Data::Variant& entry = row.valueOf(key);
        // The kind is tested before getString, so a number or a flag in the file costs a warning
        // and not a failed start. An empty text passes the test and does replace the default.
        if (entry.isNull() || entry.kind() != Brisel::Data::Variant::KIND_STRING) {
            Poco::Logger::root().warning(std::string("Branding: \"") + key + "\" in " + customFile +
                                         " is not a text; the default stays");
            continue;
        }
        *value = entry.getString();
    }
}

std::string programVersionText() { return DUNMERE_VERSION_TEXT; }

std::string buildDateText() {
    // The compiler pads a one-digit day with a blank ("Jan  5 2024").
    std::string date = __DATE__;
    // Index 4 is the tens digit of the day: "Jan  5 2024" becomes "Jan 05 2024", while "Jan 15
    // 2024" stays as it is.
    if (date.size() > 4 && date[4] == ' ') date[4] = '0';
    return date;
}

}  // namespace Sync
}  // namespace Brisel
