// What the Home page shows, worked out from the engine's state in one step (the full refresh),
// and the Settings page's account line. The window reads the engine into HomeInputs and puts
// HomeView into its controls; nothing here reads the engine or a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Brisel {
namespace Sync {

// An English source text in, its translation out.
using Translate = std::function<std::string(const std::string&)>;

struct HomeInputs {
    // Account record: signed in when "url" and "profile" are both set.
    bool signedIn = false;
    bool syncDisabled = false;     // "disablesync" "1"
    bool myFilesDisabled = false;  // "disablemyfiles" "1"
    std::string profile;           // KwAppRunner::getProfile
    // First server status record: whether it exists and carries both values.
    bool haveStorage = false;
    std::string storageUsage;
    std::string sizeLimit;
    int recentErrors = 0;
    int skippedFiles = 0;
    bool engineRunning = false;
    std::int64_t totalBytes = 0;
    std::int64_t totalFiles = 0;
    bool timeActiveControls = false;  // "timeactivecontrolsset" "1"
    bool insideSchedule = true;       // KwAppRunner::isScheduleActive
    bool limitSync = false;           // APP/LIMITSYNC "1"
    int enabledFolders = 0;           // selected server folders not disabled
    bool newerVersion = false;
    std::int64_t uploadLimit = -1;  // -1: none
    std::int64_t downloadLimit = -1;
};

struct HomeView {
    std::string recentErrorsText;
    std::string skippedFilesText;
    std::string loginStatusText;
    // Only when signed in are the account line, the sync state, the buttons and the totals set;
    // otherwise they keep what they showed.
    bool accountShown = false;
    std::string accountText;
    bool syncNowEnabled = false;
    std::string syncStateText;
    std::string syncStateImage;  // "./cbok30.png" or "./cbpause30.png"
    std::string toggleLabel;
    std::string serverTotalsText;
    bool timeActiveShown = false;
    std::string warningText;
    std::string serverFoldersText;
    bool bandwidthNoticeShown = false;
    std::string bandwidthNoticeText;
};

HomeView homeView(const HomeInputs& in, const Translate& tr);

// The Settings page's account line for the stored "url" and "profile".
std::string connectionLine(const std::string& url, const std::string& profile, const Translate& tr);

// The file name "Save Log File" proposes for a local time given as "%Y-%m-%d-%H-%M-%S".
std::string exportedLogFileName(const std::string& stamp);

}  // namespace Sync
}  // namespace Brisel
