/*
 * Turns an event code of the bridge into the hub's action, and a notice into the text, title and
 * flags of a popup. Both functions work from their arguments alone and keep no state, and the
 * fixed texts carry only the N_ mark, so translation is left to the caller.
 */
#include "dunmere/app/shell/logic/HubRoutes.h"

#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

HubAction hubActionFor(int code) {
    // Indexed by the code itself, so the order is the bridge's numbering: notify is 4, and
    // "dropped" holds the place of 17.
    static const HubAction table[] = {
        HubAction::activityBegin,   HubAction::activityProgress, HubAction::activityStep,
        HubAction::activityIdle,    HubAction::notify,           HubAction::copyToClipboard,
        HubAction::nothing,         HubAction::loginFailed,      HubAction::deviceSessionExpired,
        HubAction::openFileBrowser, HubAction::taskBegin,        HubAction::taskProgress,
        HubAction::taskStep,        HubAction::taskIdle,         HubAction::transferStart,
        HubAction::transferStop,    HubAction::refreshStatus,    HubAction::dropped,
        HubAction::accountChanged,  HubAction::logMessage,       HubAction::showMainWindow,
        HubAction::showProperties,  HubAction::reloadActivity,
    };
    // This must come before the lookup, which has no bounds check of its own.
    if (!isGuiEventCode(code)) return HubAction::dropped;
    return table[code];
}

NoticeRoute routeNotice(int kind, const std::string& text, bool showAllErrors, bool linkCopied) {
    NoticeRoute route;
    route.title = N_("Ostrel App");
    if (kind == NOTIFY_SHARE_LINK) {
        route.text = text.empty()
                         ? N_("Failed to create share link for ")
                         : N_("A link has been created and copied to your clipboard ready for sharing");
        // An empty text means the link failed, which is always shown; a link that was not copied
        // stays silent.
        route.show = text.empty() || linkCopied;
        return route;
    }
    route.text = text;
    route.force = kind == NOTIFY_ERROR && showAllErrors;
    route.toMainWindowLog = true;
    return route;
}

}  // namespace Sync
}  // namespace Brisel
