#include "synccore/GuiBridge.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace Brisel::Sync {

namespace {

struct Bridge {
    // Posts hold it shared while they are inside the sink; removal takes it exclusively, which
    // is what lets the desktop destroy its hub window safely after removeGuiSink returns.
    std::shared_mutex lock;
    GuiSink sink;
    std::atomic<bool> exiting{false};
};

Bridge& bridge() {
    static Bridge* b = new Bridge;  // never destroyed: engine threads may post during exit
    return *b;
}

}  // namespace

bool ApprovalQuestion::asksSameAs(const ApprovalQuestion& other) const {
    return deletions == other.deletions && changes == other.changes && totalFiles == other.totalFiles &&
           hold == other.hold && holdKind == other.holdKind && heldFolders == other.heldFolders;
}

std::uint64_t newApprovalQuestionId() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool isGuiEventCode(int code) {
    return code >= GUI_ACTIVITY_BEGIN && code <= GUI_RELOAD_ACTIVITY && code != 17;
}

void installGuiSink(GuiSink sink) {
    Bridge& b = bridge();
    std::unique_lock<std::shared_mutex> lock(b.lock);
    b.sink = std::move(sink);
}

void removeGuiSink() {
    Bridge& b = bridge();
    std::unique_lock<std::shared_mutex> lock(b.lock);
    b.sink = GuiSink();
}

void setApplicationExiting(bool exiting) { bridge().exiting.store(exiting); }

bool isApplicationExiting() { return bridge().exiting.load(); }

void postGuiEvent(int code, const std::string& message, int value) {
    Bridge& b = bridge();
    if (b.exiting.load() || !isGuiEventCode(code)) return;
    std::shared_lock<std::shared_mutex> lock(b.lock);
    if (!b.sink.onEvent) return;
    try {
        b.sink.onEvent(code, message, value);
    } catch (...) {
        // The sender cannot act on a GUI that failed to take its event.
    }
}

void postSyncOperationApproval(const SyncOperationMap& operations, const ApprovalQuestions& questions) {
    Bridge& b = bridge();
    if (b.exiting.load()) return;
    std::shared_lock<std::shared_mutex> lock(b.lock);
    if (!b.sink.onApproval) return;
    try {
        b.sink.onApproval(operations, questions);
    } catch (...) {
    }
}

}  // namespace Brisel::Sync
