// The worker's folder checks waiting for a scan, first in first out, one per server path. Only
// the worker thread touches it, so it has no lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Brisel {
namespace Sync {

class ChangeHolder {
public:
    virtual ~ChangeHolder();

    // Appends the pair; nothing when either path is empty or the server path is already queued
    // (whatever its local path).
    void pushNextChange(const std::string& localPath, const std::string& serverPath);
    // Takes the oldest pair; false, outputs untouched, when none is queued.
    bool popNextChange(std::string& localPath, std::string& serverPath);
    // Whether a pair with this local path is queued.
    bool contains(const std::string& localPath) const;

    bool empty() const { return changes_.empty(); }
    std::size_t size() const { return changes_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> changes_;
};

}  // namespace Sync
}  // namespace Brisel
