// What travels on the worker's notification queue: requests to check one sync folder (from the
// change watchers, sync-now, approvals and the worker itself) and the user's answers to an
// approval request. Created on the sender's thread, destroyed by the worker after handling.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include <string>

#include "synccore/GuiBridge.h"

namespace Brisel {
namespace Sync {

class DirChangeNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<DirChangeNotification>;

    DirChangeNotification(const std::string& localPath, const std::string& serverPath);

    const std::string& localPath() const { return localPath_; }
    const std::string& serverPath() const { return serverPath_; }

protected:
    ~DirChangeNotification() override;

private:
    const std::string localPath_;
    const std::string serverPath_;
};

class UserApprovalNotification : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<UserApprovalNotification>;

    UserApprovalNotification(const SyncOperationMap& operations, const ApprovalAnswerIds& answered);

    const SyncOperationMap& operations() const { return operations_; }
    // Per folder, the id of the question its choice answers.
    const ApprovalAnswerIds& answered() const { return answered_; }

protected:
    ~UserApprovalNotification() override;

private:
    const SyncOperationMap operations_;
    const ApprovalAnswerIds answered_;
};

}  // namespace Sync
}  // namespace Brisel
