#include "dunmere/engine/worker/ConflictCopyName.h"

namespace Brisel {
namespace Sync {

bool isConflictCopyName(const std::string& entry, const std::string& prefix, const std::string& ext) {
    const std::string tail = ext.empty() ? std::string(")") : ")." + ext;
    return entry.size() >= prefix.size() + tail.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace Sync
}  // namespace Brisel
