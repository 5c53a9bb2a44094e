/*
 * Computes the texts, images and switches of the home view from one set of inputs, with no toolkit
 * calls and no stored state. homeView fills the account and sync part only for a signed-in user;
 * the warning, schedule, folder and bandwidth parts follow for everybody. A field that no branch
 * sets keeps the value HomeView starts with.
 */
#include "dunmere/app/windows/logic/HomeStatus.h"

#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {
// Zero and negative counts both read "None".
std::string countText(int count, const Translate& tr) {
    return count >= 1 ? std::to_string(count) : tr("None");
}
}  // namespace

HomeView homeView(const HomeInputs& in, const Translate& tr) {
    HomeView view;
    view.recentErrorsText = countText(in.recentErrors, tr);
    view.skippedFilesText = countText(in.skippedFiles, tr);
    if (in.signedIn) {
        view.accountShown = true;
        view.loginStatusText = tr("Logged in as: ") + in.profile;
        // The placeholder stands until storage figures are there, and for good while
        // myFilesDisabled is set.
        view.accountText = "--";
        if (in.haveStorage && !in.myFilesDisabled) {
            // The limit arrives as finished text, and exactly "0 B" means unlimited, so whatever
            // formats it must keep that spelling. Otherwise "2 GB" and "10 GB" give "Using 2 GB of
            // 10 GB available".
            view.accountText = in.sizeLimit != "0 B"
                                   ? tr("Using ") + in.storageUsage + tr(" of ") + in.sizeLimit + tr(" available")
                                   : tr("Using ") + in.storageUsage + tr(" of ") + tr("Unlimited Storage");
        }
        if (in.syncDisabled) {
            view.syncNowEnabled = false;
            view.serverTotalsText = tr("DISABLED");
            view.syncStateText = tr("Sync is Disabled");
            // The image shows the present state, while the toggle label names the opposite action:
            // "Start" when disabled, "Pause" when on.
            view.syncStateImage = "./cbpause30.png";
            view.toggleLabel = tr("Start");
        } else {
            view.syncNowEnabled = true;
            view.syncStateText = tr("Sync is On");
            view.syncStateImage = "./cbok30.png";
            view.toggleLabel = tr("Pause");
            // While the engine is not running the totals read as zero, whatever the inputs hold.
            view.serverTotalsText = in.engineRunning ? shownByteSize(in.totalBytes) + ", " +
                                                           std::to_string(in.totalFiles) + tr(" files")
                                                     : shownByteSize(0) + ", 0" + tr(" files");
        }
    } else {
        view.loginStatusText = "Not Logged in";
    }
    view.timeActiveShown = in.timeActiveControls && !in.insideSchedule;
    // There is room for one warning and the first match wins, so a new version is announced only
    // when neither sync warning applies.
    if (in.syncDisabled)
        view.warningText = tr("WARNING: Sync is disabled, nothing will be synced");
    else if (in.limitSync && in.enabledFolders == 0)
        view.warningText = tr("WARNING: No Server Folders selected for Sync");
    else if (in.newerVersion)
        view.warningText = tr("New Version is available, Click on the Help tab to start the update.");
    view.serverFoldersText =
        in.limitSync ? tr("Server Folders (") + std::to_string(in.enabledFolders) +
                           (in.enabledFolders == 1 ? tr(" folder)") : tr(" folders)")) + "\n"
                     : tr("Server Folders");
    // The notice stays away only when both limits are -1; one limit alone, even 0, brings it up.
    view.bandwidthNoticeShown = !(in.uploadLimit == -1 && in.downloadLimit == -1);
    if (view.bandwidthNoticeShown)
        view.bandwidthNoticeText = "Note : Bandwidth Limits have been enabled for file transfers";
    return view;
}

std::string connectionLine(const std::string& url, const std::string& profile, const Translate& tr) {
    if (url.empty() || profile.empty()) return tr("Not Logged into server");
    return tr("Connected to ") + url + tr(" as ") + profile;
}

// The stamp goes in unchanged, so it must hold only characters a file name may have.
std::string exportedLogFileName(const std::string& stamp) { return "Exported_zadododoraz_" + stamp + ".log"; }

}  // namespace Sync
}  // namespace Brisel
