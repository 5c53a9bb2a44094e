/*
 * Builds the tray menu as a plain list of entries, in display order, with some entries present
 * only while the engine runs. The fixed labels are just marked for translation here and stay
 * English in the list; the totals line arrives as finished text, in the form trayTotalsLine()
 * gives it.
 */
#include "dunmere/app/shell/logic/TrayMenuModel.h"

#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

// `filesWord` follows the number directly, so it must bring its own space: 3 and " files" give "3
// files".
std::string trayTotalsLine(std::int64_t bytes, std::int64_t files, const std::string& realtime,
                           const std::string& filesWord) {
    return realtime + shownByteSize(bytes) + ", " + std::to_string(files) + filesWord;
}

std::vector<TrayMenuEntry> trayMenuModel(bool running, const std::string& totalsLine) {
    using E = TrayMenuEntry;
    const E separator{E::separator, 0, "", true};
    std::vector<E> menu;
    menu.push_back({E::normal, TRAY_OPEN_WEBSITE, N_("Open Website"), true});
    // Each of the two optional blocks brings its own leading separator, so two separators never
    // meet: 13 entries when running, 8 when not.
    if (running) {
        menu.push_back(separator);
        menu.push_back({E::normal, TRAY_SYNC_NOW, N_("Sync Now"), true});
    }
    menu.push_back(separator);
    menu.push_back({E::normal, TRAY_FILE_BROWSER, N_("File Browser"), true});
    if (running) {
        menu.push_back(separator);
        menu.push_back({E::normal, TRAY_TOTALS, totalsLine, false});
    }
    menu.push_back(separator);
    menu.push_back({E::normal, TRAY_SETTINGS, N_("Settings"), true});
    if (running) menu.push_back({E::normal, TRAY_SHOW_STATUS, N_("Show Syncing Status"), true});
    menu.push_back({E::check, TRAY_AUTO_START, N_("Start at Login"), true});
    menu.push_back(separator);
    menu.push_back({E::normal, TRAY_EXIT, N_("Exit"), true});
    return menu;
}

}  // namespace Sync
}  // namespace Brisel
