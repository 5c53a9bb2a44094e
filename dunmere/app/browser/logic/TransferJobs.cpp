/*
 * Builds transfer jobs for the browser: a download from a listed record and a chosen folder, an
 * upload from a local path and its size, each handed back filled in for the caller to run.
 */
#include "dunmere/app/browser/logic/TransferJobs.h"

#include <unistd.h>

#include <atomic>

#include "dunmere/app/browser/logic/BrowserRules.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

// A file of exactly 20971520 bytes still goes in one request; 20971521 bytes need chunks.
bool uploadNeedsChunks(std::int64_t size) { return size > kBrowserChunkSize; }

bool buildDownloadJob(const std::string& currentPath, const Nimbrel::SAXRecord& record,
                      const std::string& chosenFolder, ActiveThreadContext& job, std::string& why) {
    const std::string name = Nimbrel::recordValue(record, "name");
    const std::string local = Brisel::Util::isSafePathComponent(name)
                                  ? Brisel::Util::joinUnderRoot(chosenFolder, name)
                                  : std::string();
    // An unsafe name and a join that gives nothing both end here, before `job` is touched.
    if (local.empty()) {
        why = "Invalid name for a local file: " + name;
        return false;
    }
    // Resetting the job first drops whatever the caller's object held from earlier use.
    job = ActiveThreadContext();
    job.mode = TRANSFER_DOWNLOAD;
    job.remotePath = childServerPath(currentPath, name);
    job.localPath = local;
    job.name = name;
    job.folder = Nimbrel::recordValue(record, "type") == "dir";
    job.partPath = job.folder ? std::string() : uniquePartPath(local);
    return true;
}

ActiveThreadContext buildUploadJob(const std::string& currentPath, const std::string& localPath,
                                   std::int64_t size) {
    ActiveThreadContext job;
    job.mode = TRANSFER_UPLOAD;
    job.remotePath = currentPath;
    job.localPath = localPath;
    job.chunked = uploadNeedsChunks(size);
    return job;
}

std::string uniquePartPath(const std::string& localPath) {
    // The counter is atomic so that concurrent threads get different numbers. With process id 42,
    // the first call for a.txt gives a.txt.42-1.part.
    static std::atomic<unsigned long> serial{0};
    return localPath + "." + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".part";
}

}  // namespace Sync
}  // namespace Brisel
