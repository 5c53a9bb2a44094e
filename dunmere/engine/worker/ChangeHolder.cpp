#include "dunmere/engine/worker/ChangeHolder.h"

#include <algorithm>

namespace Brisel {
namespace Sync {

ChangeHolder::~ChangeHolder() = default;

void ChangeHolder::pushNextChange(const std::string& localPath, const std::string& serverPath) {
    if (localPath.empty() || serverPath.empty()) return;
    const bool queued = std::any_of(changes_.begin(), changes_.end(),
                                    [&](const auto& change) { return change.second == serverPath; });
    if (!queued) changes_.emplace_back(localPath, serverPath);
}

bool ChangeHolder::popNextChange(std::string& localPath, std::string& serverPath) {
    if (changes_.empty()) return false;
    localPath = changes_.front().first;
    serverPath = changes_.front().second;
    changes_.erase(changes_.begin());
    return true;
}

bool ChangeHolder::contains(const std::string& localPath) const {
    return std::any_of(changes_.begin(), changes_.end(),
                       [&](const auto& change) { return change.first == localPath; });
}

}  // namespace Sync
}  // namespace Brisel
