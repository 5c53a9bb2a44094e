// The engine-to-GUI bridge. Engine threads report what the user should see through
// postGuiEvent and postSyncOperationApproval; the desktop program installs a sink that queues
// each call to its GUI thread, the service installs none, and then every call does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Brisel::Sync {

enum GuiEventCode : int {
    GUI_ACTIVITY_BEGIN = 0,
    GUI_ACTIVITY_PROGRESS = 1,
    GUI_ACTIVITY_STEP = 2,
    GUI_ACTIVITY_IDLE = 3,
    GUI_NOTIFY = 4,
    GUI_COPY_TO_CLIPBOARD = 5,
    GUI_UNUSED_6 = 6,
    GUI_LOGIN_FAILED = 7,
    GUI_DEVICE_SESSION_EXPIRED = 8,
    GUI_OPEN_FILE_BROWSER = 9,
    GUI_TASK_BEGIN = 10,
    GUI_TASK_PROGRESS = 11,
    GUI_TASK_STEP = 12,
    GUI_TASK_IDLE = 13,
    GUI_TRANSFER_START = 14,
    GUI_TRANSFER_STOP = 15,
    GUI_REFRESH_STATUS = 16,
    // 17 has no meaning; a post with it is dropped.
    GUI_ACCOUNT_CHANGED = 18,
    GUI_LOG_MESSAGE = 19,
    GUI_SHOW_MAIN_WINDOW = 20,
    GUI_SHOW_PROPERTIES = 21,
    GUI_RELOAD_ACTIVITY = 22,
};

// The number sent with GUI_NOTIFY.
enum NotifyKind : int {
    NOTIFY_INFO = 0,
    NOTIFY_SHARE_LINK = 1,
    NOTIFY_ERROR = 2,
};

enum SyncOperation : int {
    SYNC_OPERATION_PENDING = 0,
    SYNC_OPERATION_SYNC = 1,
    SYNC_OPERATION_REVERT = 2,
};

// Sync folder (local path) -> what to do with its pending changes.
using SyncOperationMap = std::map<std::string, SyncOperation>;

// What a folder's open question asks. An answer names the question's id, and counts only while
// that very question stands: when what asks changes, the question is withdrawn and a new one,
// with a new id, is posted.
struct ApprovalQuestion {
    std::uint64_t id = 0;  // unique in the process; 0 is never asked
    // A mass change: deletions and changed files among the folder's files.
    int deletions = 0;
    int changes = 0;
    std::int64_t totalFiles = 0;
    // A hold: how the folder is held (a RootHold) and the folders (the sync folder, or mount
    // points inside it) whose disk or identity is gone; confirming deletes on the server what
    // is missing of them.
    bool hold = false;
    int holdKind = 0;
    std::vector<std::string> heldFolders;

    // Asks the same as `other`, whatever the ids.
    bool asksSameAs(const ApprovalQuestion& other) const;
};
// Keyed as the SyncOperationMap posted with it.
using ApprovalQuestions = std::map<std::string, ApprovalQuestion>;
// With an answer: per folder of its SyncOperationMap, the id of the question answered.
using ApprovalAnswerIds = std::map<std::string, std::uint64_t>;

// A new question id, never handed out before in this process.
std::uint64_t newApprovalQuestionId();

// True for the codes a sink receives: 0 to 22 except 17.
bool isGuiEventCode(int code);

// What the desktop program installs. Both functions run on the posting thread, under the
// bridge's lock: they must only hand the data over (queue it) and must not post, install or
// remove a sink themselves. Either may be empty.
struct GuiSink {
    std::function<void(int code, const std::string& message, int value)> onEvent;
    std::function<void(const SyncOperationMap& operations, const ApprovalQuestions& questions)> onApproval;
};

// Installs the sink, replacing any earlier one.
void installGuiSink(GuiSink sink);
// Removes the sink. Returns only after every post already inside the sink has left it, so the
// receiver may be destroyed right after.
void removeGuiSink();

// Set once exit begins; from then on nothing reaches the sink.
void setApplicationExiting(bool exiting);
bool isApplicationExiting();

// Hands (code, UTF-8 message, value) to the sink, unless the application is exiting, no sink is
// installed or the code is not a GuiEventCode. Callable from any thread; never fails.
void postGuiEvent(int code, const std::string& message, int value);
// Hands a copy of the map, and of what each open question asks, to the sink, unless the
// application is exiting or no sink is installed.
void postSyncOperationApproval(const SyncOperationMap& operations, const ApprovalQuestions& questions);

}  // namespace Brisel::Sync
