/*
 * Builds the queue's notifications, copying the arguments into const members so that the sender's
 * originals need not outlive the call.
 */
#include "dunmere/engine/worker/WorkerNotifications.h"

namespace Brisel {
namespace Sync {

DirChangeNotification::DirChangeNotification(const std::string& localPath, const std::string& serverPath)
    : localPath_(localPath), serverPath_(serverPath) {}

// Protected in the class: Poco's reference count deletes the object when the last holder releases
// it.
DirChangeNotification::~DirChangeNotification() = default;

UserApprovalNotification::UserApprovalNotification(const SyncOperationMap& operations,
                                                   const ApprovalAnswerIds& answered)
    : operations_(operations), answered_(answered) {}

UserApprovalNotification::~UserApprovalNotification() = default;

}  // namespace Sync
}  // namespace Brisel
