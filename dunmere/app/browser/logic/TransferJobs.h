// The transfer jobs the browser's commands build: a download of a listed item into a chosen
// folder, an upload of a local file or folder into the shown server folder.
//
// Server names become local names only through the path checks: a name that is not one safe
// path component gives no job.
#pragma once

#include <cstdint>
#include <string>

#include "connector/SAXRecord.h"
#include "dunmere/engine/worker/ActiveThreadContext.h"

namespace Brisel {
namespace Sync {

// Files up to this size go in one request; larger ones in pieces of this size.
constexpr std::int64_t kBrowserChunkSize = 20971520;

bool uploadNeedsChunks(std::int64_t size);

// A download of the listed `record` of `currentPath` into `chosenFolder`. False (with the reason
// in `why`) when the record's name cannot be a file name there.
bool buildDownloadJob(const std::string& currentPath, const Nimbrel::SAXRecord& record,
                      const std::string& chosenFolder, ActiveThreadContext& job, std::string& why);

// An upload of the local file or folder `localPath` (of `size` bytes; folders 0) into
// `currentPath`.
ActiveThreadContext buildUploadJob(const std::string& currentPath, const std::string& localPath,
                                   std::int64_t size);

// A part-file name beside `localPath` that no other job of this process uses.
std::string uniquePartPath(const std::string& localPath);

}  // namespace Sync
}  // namespace Brisel
