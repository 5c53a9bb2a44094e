// Where each engine event goes on the GUI thread: the hub's action for every code of the
// bridge, and what a notice (GUI_NOTIFY) becomes in the popup.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

enum class HubAction {
    dropped,  // not a code of the bridge (17, negative, above 22): never reaches the hub
    activityBegin,
    activityProgress,
    activityStep,
    activityIdle,
    notify,
    copyToClipboard,
    nothing,  // code 6
    loginFailed,
    deviceSessionExpired,
    openFileBrowser,
    taskBegin,
    taskProgress,
    taskStep,
    taskIdle,
    transferStart,
    transferStop,
    refreshStatus,
    accountChanged,
    logMessage,
    showMainWindow,
    showProperties,
    reloadActivity,
};

HubAction hubActionFor(int code);

// A GUI_NOTIFY as the popup shows it.
struct NoticeRoute {
    std::string text;
    std::string title;             // "Ostrel App"
    bool force = false;            // shown even with notifications off
    bool toMainWindowLog = false;  // also logged in the main window
    bool show = true;              // false: nothing to show (said already)
};
// `kind` is the event's number; `showAllErrors` the setting "showallerrornotifications";
// `linkCopied` whether the share link that came just before reached the clipboard (when it did
// not, the hub has said so and shown the link, and "copied to your clipboard" would be untrue).
NoticeRoute routeNotice(int kind, const std::string& text, bool showAllErrors, bool linkCopied = true);

// Whether popupNotification shows a notice.
inline bool noticeShown(bool notificationsEnabled, bool force) { return notificationsEnabled || force; }

}  // namespace Sync
}  // namespace Brisel
