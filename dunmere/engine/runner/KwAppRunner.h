// The engine runner: the one object both programs hold. It reads the settings file, sets up the
// log, opens the two databases, keeps the account and the client identity, starts and stops the
// sync worker, and answers the windows', the local web service's and the service's questions.
//
// Threads and locks. The runner's own thread "Sync" wakes every 60 s (bandwidth limits, sync
// schedule). Starting and stopping the engine is serialised by one engine-control lock, which
// also guards the worker and remote-management pointers; a short settings lock guards the
// setting members, the date format and the stored account. The engine lock is taken before the
// settings lock, never the other way round. No lock is held while joining a thread that could
// take it, and no thread joins itself. A thread that asks for a start, stop or reset while another
// is stopping the engine gives up at once (logged) rather than wait: the stopping thread may be
// waiting for it to end. Readers of the worker (isSyncRunning, getStatusText, syncNow) never
// block: they take a copy of the pointer.
//
// An engine operation may run another one on the same thread (a remote-management command
// carried out during a start resets the account or restarts the worker): the engine lock is
// re-entered by the thread that holds it. The remote-management worker is stopped, like the sync
// worker, while the stop is marked as under way, so that a command it is carrying out gives up
// rather than wait for the thread that is joining it.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connector/SAXRecord.h"
#include "dunmere/engine/db/KwActivityDB.h"
#include "dunmere/engine/db/KwLimitPath.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "dunmere/engine/runner/KwBandwidthSchedule.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/GuiBridge.h"
#include "synccore/VariantRow.h"

namespace Nimbrel {
class BandwidthLimiter;
}
namespace Platform {
class FileLock;
}

namespace Brisel {
namespace Sync {

class KwRMCWorker;

// What a program (or a test) may set beyond the constructor's five arguments.
struct KwAppRunnerOptions {
    // The folder searched first for "syncclientconfig.xml" (findClientConfigFile). Empty: the
    // program's own folder (that of /proc/self/exe). Tests name a folder of their own, since
    // nothing may be placed beside the test program.
    std::string programFolder;
    // The pause between two cycles of the thread "Sync" (called with 60000 ms) and how shutdown
    // cuts it short. Empty: Poco::Thread::trySleep and Poco::Thread::wakeUp. Tests drive the
    // cycles through these, so that nothing waits a minute.
    std::function<void(long milliseconds)> cycleSleep;
    std::function<void()> cycleWake;
    // Test support: runs on a stopping thread while it holds the engine lock, just before it
    // waits for the worker's thread to end.
    std::function<void()> whileStopping;
    // Test support: called with every new worker before its start-up (tests and benchmarks set
    // its fixed waits here).
    std::function<void(KwWorker&)> prepareWorker;
    // The local date and time the bandwidth and sync schedules are judged by, and the log
    // upload's file name stamped with. Empty: the clock.
    std::function<Poco::LocalDateTime()> localNow;
    // The remote-management worker's clock (its 300 s and 3600 s rules) and the pause of its
    // loop. Empty / 0: the clock and 1000 ms.
    std::function<Poco::Timestamp()> rmcClock;
    long rmcTickMilliseconds = 0;
    // The limiter the bandwidth schedule drives. Null: the process-wide one.
    Nimbrel::BandwidthLimiter* bandwidthLimiter = nullptr;
    // A channel that gets every log line beside the log file (the service's console). Null: the
    // log file alone.
    Poco::AutoPtr<Poco::Channel> alsoLogTo;
    // The free space the status report shows, as getDiskFreeSpace gives it for the current
    // folder. Empty: getDiskFreeSpace.
    std::function<bool(std::string& text)> diskFreeSpace;
};

class KwAppRunner : public Poco::Runnable {
public:
    // Brings the engine to a ready, idle state (no worker) and starts the thread "Sync". The
    // log level is a level name as setupLogging reads it; `quiet` sets up no log file. Throws the
    // integer 42 when a database cannot be opened (or fails its check with "dbquickcheck" on) or
    // the data folder cannot be made the user's own, and DataFolderLocked (DataFolder.h) when
    // another engine has the data folder open.
    KwAppRunner(const std::string& resourcePath, const std::string& dataPath, const std::string& syncPath,
                const std::string& logLevel, bool quiet, KwAppRunnerOptions options = KwAppRunnerOptions());
    ~KwAppRunner() override;
    KwAppRunner(const KwAppRunner&) = delete;
    KwAppRunner& operator=(const KwAppRunner&) = delete;

    // The body of the thread "Sync".
    void run() override;

    // ---- Settings file -------------------------------------------------------------------------
    std::string getConfigFilePath() const;
    // The settings, empty when the file cannot be read.
    Brisel::Data::VariantRow loadConfigFile() const;
    // Fills an empty sync schedule in CONFIG from the administrator's defaults.
    void applyDefaultSchedule();
    // Takes the bandwidth limits of the settings file into force.
    void loadBandwidthSettings();

    // The installation's friendly name and client id in CONFIG, made when missing.
    void initClientIdentity();

    // ---- Engine control ------------------------------------------------------------------------
    // A fresh worker from the current settings and account (none when "disablesync" is "1"; not
    // started without "url" and "profile"). Always true.
    bool startSync(bool restartRmc);
    // Stops and releases the worker; with stopRmc the remote-management worker too. Always true.
    bool stopSync(bool stopRmc);
    // Ends the thread "Sync", then stopSync(stopRmc).
    void shutdown(bool stopRmc);
    void setDisableSync(std::string value);
    void syncNow();
    void fileChanged();
    bool isSyncRunning() const;
    std::string getStatusText() const;
    // The worker held now (empty while stopped). For status displays and tests; callers must not
    // stop it themselves.
    KwWorkerPtr currentWorker() const;
    bool hasRemoteManagement() const;

    // ---- Remote management -------------------------------------------------------------------
    // One exchange with the server on a connector of its own (status report, commands, their
    // acknowledgement, then the commands carried out); true when a configuration for this client
    // arrived and central management is allowed.
    bool checkRemoteConfig();
    // Carries the commands out in order. False, with the reason, when a block command ended the
    // batch; true otherwise.
    bool processRmcCommands(const Nimbrel::SAXRecordList& commands, std::string& reason);
    void processLoginBlock();
    void processLoginBlockAndWipe();
    // Removes "My Files", "Shared with Me" and the team folder below the sync path for good.
    void remoteWipe();
    // Whether the payload holds at least one configuration record for this program.
    bool isSyncClientConfig(const std::string& payload);
    // Uploads a copy of the current log file into the server folder.
    void sendLogsToServer(const std::string& remoteFolder);
    // The health code ("0", "1" or "2") and the record XML reported with every exchange; true
    // when an account is signed in.
    bool getStatusReport(std::string& health, std::string& payload);
    bool isBandwidthCentrallyManaged() const { return bandwidthCentrallyManaged; }
    bool isUserConfigForSyncAllowed() const { return allowUserConfigForSync; }

    // ---- Accessors -----------------------------------------------------------------------------
    KwSyncDBPtr getSyncDB() const { return syncDB; }
    KwActivityDBPtr getActivityDB() const { return activityDB; }
    std::string getDataPath() const { return dataPath; }
    std::string getBasePath() const { return basePath; }
    std::string getSyncPath() const;
    std::string getServerUrl();
    std::string getProfile();
    std::string getNetworkFolderName();
    std::string getTeamFolderName();
    std::string getTeamFolderAccount();
    bool getAdvancedOffline() const;
    bool getShowAllErrorNotifications() const;
    bool notificationsEnabled() const;
    // The pattern (Poco's syntax) in which the windows show dates.
    std::string getDateTimeFormat() const;

    // ---- Account -------------------------------------------------------------------------------
    // One record: the stored account (secrets decrypted) and the engine settings, from which every
    // connector and the worker start.
    Nimbrel::SAXRecordList getConfigRecords();
    // Stores the account of the first record and restarts the engine.
    void saveAccount(const Nimbrel::SAXRecordList& records);

    // ---- Server status -------------------------------------------------------------------------
    // False when the server refused the sign-in (or asks for what the program cannot give);
    // true otherwise, also when the server cannot be reached. `why` (when given) gets the
    // reason of a refusal, or why the server could not be asked, for the user; it is emptied
    // when the server answered.
    bool getServerStatus(bool storePolicy, std::string* why = nullptr);
    Nimbrel::SAXRecordList getServerStatusRecords() const;

    // ---- General and bandwidth settings (settings file) ------------------------------------
    void readGeneralSettings(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                             std::string& proxyPassword, int& syncFrequency, bool& disableNotifications,
                             bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt);
    // True when the settings file was written; otherwise (a file that cannot be read is never
    // written over) nothing changes, in the file or in memory.
    bool saveGeneralSettings(std::string proxyHost, std::string proxyPort, std::string proxyUser,
                             std::string proxyPassword, int syncFrequency, bool disableNotifications,
                             bool useWhiteProgressIcon, std::string language, bool allowCentralMgmt);
    void readBandwidthSettings(std::int64_t& globalUpload, std::int64_t& globalDownload,
                               std::int64_t& altUpload, std::int64_t& altDownload, std::string& altFromTime,
                               std::string& altToTime, int& altDayOfWeek);
    void saveBandwidthSettings(std::int64_t globalUpload, std::int64_t globalDownload, std::int64_t altUpload,
                               std::int64_t altDownload, std::string altFromTime, std::string altToTime,
                               int altDayOfWeek);
    // Stores the limits and applies them at once.
    void setBandwidthSchedule(std::int64_t globalUpload, std::int64_t globalDownload, std::int64_t altUpload,
                              std::int64_t altDownload, const std::string& altFromTime,
                              const std::string& altToTime, int altDayOfWeek);
    KwBandwidthSchedule getBandwidthSchedule() const;
    // The limits in force now, KiB/s (-1: none).
    std::int64_t getCurrentUploadLimit();
    std::int64_t getCurrentDownloadLimit();
    // Pushes the limits in force now into the limiter; starts it at the first limit.
    void applyBandwidthLimits();

    // ---- Sync schedule ---------------------------------------------------------------------------
    // One record with CONFIG "activesyncschedule" and "timeactivecontrolsset" ("" when missing);
    // empty without a sync database.
    Nimbrel::SAXRecordList getScheduleSettings();
    bool isScheduleActive() const;
    // While the schedule is in force, switches sync off outside its window and on inside it.
    void checkSyncSchedule();
    // Stores "timeactivecontrolsset" and "activesyncschedule" of the first record and restarts
    // the engine.
    void setSchedule(const Nimbrel::SAXRecordList& records);

    // ---- Configuration ---------------------------------------------------------------------------
    // Brings folders, settings, schedule and bandwidth in line with the first record. Every value
    // is checked first: a configuration with one bad value changes nothing (false, logged).
    // False as well for an empty list.
    bool applyConfig(const Nimbrel::SAXRecordList& records);
    // Parses, logs (secrets masked) and applies a configuration text. False when the text held
    // no configuration or applyConfig refused it.
    bool applyConfigXml(const std::string& text);
    // Writes the selected folders as a configuration file that another client can import. False
    // (logged) when the file could not be written; an existing file is then left as it was.
    bool exportConfig(const std::string& path);

    // ---- Sync folder -----------------------------------------------------------------------------
    // Moves the engine to a new sync folder, copying the old one's files over; true when the
    // engine now runs on it. On any failure the engine runs on the old folder again.
    bool changeSyncFolder(const std::string& newFolder);

    // ---- Paths ---------------------------------------------------------------------------------
    // "${USER}", "${HOME}" and "${USERID}" of a configured path filled in.
    std::string expandPath(const std::string& path, const std::string& userId) const;

    // ---- Overlay status --------------------------------------------------------------------------
    // The state the file manager shows on a local path: "none" (not below the sync folder, or the
    // folder itself), "ok", "modified", "conflict" or "unknown". Reads CONFIG, the OBJECT rows
    // and the file's size; never the server or the worker. Callable from any thread.
    std::string getOverlayStatus(const std::string& path);

    // ---- Resets and delete confirmation ------------------------------------------------------
    // The first three refuse (with a log line, changing nothing) while a worker is held or while
    // another thread is stopping the engine. Each answers whether it ran to its end: false after
    // a refusal, a database failure, or (resetSyncData) a download cache that could not be
    // removed.
    bool resetConfigData();
    bool resetSyncData();
    bool resetSyncDataKeepLogin();
    bool resetAllFolderRecords();
    bool resetFolderRecords(const std::string& folder);
    // `answered` names, per folder, the question its choice answers. A revert resets its folder
    // here only when it names the worker's question standing for it (a revert to a question
    // withdrawn since resets nothing); the other choices go to the worker, which keeps only
    // answers to the questions standing.
    void confirmDelete(SyncOperationMap operations, ApprovalAnswerIds answered);

private:
    // The data folder's lock (lockDataFolder): the first member, so that it is the last to go.
    std::unique_ptr<Platform::FileLock> dataFolderLock;

    // The settings read at construction, one member per key of the settings file.
    struct Settings {
        std::string httpProxyHost;
        std::string httpProxyPort;
        std::string httpProxyUser;
        std::string httpProxyPassword;  // plain text in memory only
        std::string syncFrequency;      // empty unless the file sets it
        bool advancedOffline = false;
        bool removeUnshared = false;
        std::string skipRegex;
        std::string maxThreads = "5";
        bool skipInUseCheck = false;
        bool skipNewFolders = true;
        bool skipDeleteApproval = false;
        bool scanRemoteBeforeBackup = false;
        std::string kwScanMaxThreads = "5";
        std::string kwScanType = "single";
        std::string checkModTime = "0";
        std::string skipDownloadsForAdvancedChecks = "0";
        std::string checkCrc = "0";
        std::string checkCrcDocs = "0";
        std::string language = "english";
        std::string totalSecsWithoutScan;
        std::string deleteApprovalPct = "10";
        std::string ipcPort;
        bool disableNotifications = false;
        bool showAllErrorNotifications = false;
        bool allowCentralMgmt = false;
        std::string excludePaths;
        bool ignoreFileChangeNotifications = false;
        std::string allowedFileList;
        bool moveToRecycleBin = true;
        bool skippedFilesNotification = false;
        bool allowUncPaths = false;
        std::string alwaysResolveConflictWith;
        bool sendAlertMail = false;
        std::string alertFreq = "24";
        bool denyPermsForEveryoneGroup = true;
        bool useNewRenameLogic = false;
        // Lets every connector (and the desktop program's sign-in form and update check) use
        // plain http with a host other than loopback.
        bool allowPlainHttp = false;
    };

    // Holds the engine-control lock for one operation; false (logged) when it gave up.
    class EngineControl {
    public:
        EngineControl(KwAppRunner& runner, const char* operation);
        ~EngineControl();
        explicit operator bool() const { return held_; }

    private:
        KwAppRunner& runner_;
        bool held_ = false;
    };
    // Marks the stretch in which the engine-lock holder waits for other threads to end.
    class StopUnderWay {
    public:
        explicit StopUnderWay(KwAppRunner& runner);
        ~StopUnderWay();

    private:
        KwAppRunner& runner_;
    };

    // Construction steps.
    void readSettings(const Brisel::Data::VariantRow& row, bool& dbQuickCheck);
    void openDatabases(bool dbQuickCheck);
    void logSettingsBlock();
    // A plain "password" row of an older file becomes "ENC"/"SALT" once and goes.
    void migratePlainPassword();

    // Engine control with the engine lock held.
    bool startSyncLocked(bool restartRmc);
    bool stopSyncLocked(bool stopRmc);
    void stopWorkerLocked();
    void stopRemoteManagementLocked();
    void startRemoteManagementLocked();
    // The wipe with the engine lock held; false (logged) when something was not wiped.
    bool remoteWipeLocked();
    // The selective-sync folders a configuration asks for; false (logged) when one is bad.
    bool readConfiguredFolders(const Nimbrel::SAXRecord& record, const std::string& userId,
                               KwLimitPathList& out);
    Poco::LocalDateTime localNow() const;
    std::int64_t currentLimit(bool upload);
    void setWorker(const KwWorkerPtr& next);
    void stopThread();

    // A copy of the settings.
    Settings settingsCopy() const;
    std::string programFolder() const;
    // The profile of the account record, with the "@" rule applied against the status records.
    static std::string profileFrom(const Nimbrel::SAXRecordList& account,
                                   const Nimbrel::SAXRecordList& status);
    // Forgets the records of one sync folder (OBJECT rows and SYNCFOLDERS row).
    void removeFolderRecords(const std::string& folder);
    // The guard of the resets: true (logged) when a worker is held.
    bool refuseResetWhileRunning(const char* operation);
    // Reads the settings file for a save; false when the file is there but cannot be read.
    bool loadForSave(Brisel::Data::VariantRow& row, const std::string& path);
    Poco::Logger& rootLogger() const;

    // The stores come before the worker: members are destroyed in reverse order, so the worker,
    // which writes to them, is gone before they are.
    KwSyncDBPtr syncDB;
    KwActivityDBPtr activityDB;
    KwWorkerPtr worker;  // atomic loads and stores; replaced only under the engine lock
    std::string dataPath;
    std::string syncPath;
    std::string resourcePath;
    bool quiet = false;
    std::string basePath;
    std::atomic<KwRMCWorker*> rmcWorker{nullptr};  // replaced only under the engine lock
    Nimbrel::SAXRecordList serverStatusRecords;
    mutable std::mutex serverStatusLock;
    mutable std::mutex bandwidthLock;
    bool scheduleActive = true;
    KwBandwidthSchedule bandwidthSchedule;
    std::atomic<bool> bandwidthCentrallyManaged{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> threadStarted{false};
    Poco::Thread thread{"Sync"};
    std::mutex threadStopLock;  // one joiner at a time; the thread "Sync" never takes it
    bool threadToJoin = false;  // started and not yet joined; under threadStopLock once started
    mutable std::mutex scheduleLock;
    std::string refusedSchedule;  // the schedule text last refused (logged once), under scheduleLock
    std::string dateTimeFormat = "%b %d, %Y %h:%M %A";
    std::atomic<bool> allowUserConfigForSync{false};

    Settings settings;
    mutable std::mutex settingsLock;
    KwAppRunnerOptions options;

    // The engine-control lock: a flag under a mutex, so that waiters can give up when a stop
    // begins.
    std::mutex controlMutex;
    std::condition_variable controlChanged;
    bool controlHeld = false;
    bool stopping = false;
    std::thread::id controlOwner;
    int controlDepth = 0;  // nested operations of the holding thread
};

}  // namespace Sync
}  // namespace Brisel
