// The body of every browser transfer job, run on a pool thread: one file or a whole folder tree,
// down or up, through the job's own connector. It touches no window: everything the user sees
// goes out through the reporter (queue rows, Log-page lines, a refresh of the shown folder).
//
// Server-given names and paths are checked before they touch the disk: a folder download keeps
// only entries whose path is their folder's path plus one safe name, lists at most
// kMaxListingDepth levels, never lists a folder twice, and writes nowhere through a symbolic
// link. A folder upload walks the local tree without following symbolic links: a linked file is
// sent only when it lies inside the chosen tree, a linked folder is never entered, and sockets,
// FIFOs and devices are left out.
//
// Every failure a job meets is reported and the job ends handled (ok), so the pool goes on with
// the next job; only a job with no transfer mode ends unhandled.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/app/browser/logic/BrowserQueue.h"
#include "dunmere/engine/worker/ActiveThreadContext.h"

namespace Brisel {
namespace Sync {

// Where a job's reports go. Called on the job's thread.
class TransferReporter {
public:
    virtual ~TransferReporter() = default;
    virtual void postLine(const std::string& text) = 0;
    virtual void postQueue(const CBQueueData& data) = 0;
    virtual void postRefresh() = 0;
    virtual std::string translate(const std::string& text) const = 0;
    // While the program exits, a job's completion reports are left out.
    virtual bool exiting() const = 0;
};

// One item of a folder upload.
struct UploadEntry {
    std::string localPath;  // localFolder + "/" + name
    std::string name;
    bool isFile = false;
    std::string localFolder;  // without a trailing separator
};

enum class FolderUploadResult { Done, NothingToUpload, TopFolderFailed };

class BrowserTransfers {
public:
    static constexpr int kMaxListingDepth = 256;

    BrowserTransfers(TransferReporter& reporter, const std::atomic<bool>* cancel)
        : m_reporter(reporter), m_cancel(cancel) {}

    ActiveThreadContext transferFile(ActiveThreadContext job);

    // Appends the listing of `path` and of every folder below it (depth first, a folder before
    // its subfolders). False when the top folder cannot be listed.
    bool getRemoteFileListRecursive(const ActiveThreadContext& job,
                                    std::vector<Nimbrel::SAXRecordList>& listings, const std::string& path);
    void downloadFolderEntries(const std::vector<Nimbrel::SAXRecordList>& listings,
                               const ActiveThreadContext& job);
    FolderUploadResult uploadFolder(const ActiveThreadContext& job, std::string& why);

    // The entries of a folder upload, each folder before what it holds. The local paths of the
    // items left out (hidden, reserved or unusable names, links out of the tree, special files)
    // go to `leftOut` when given; a folder left out is named once, not what it holds.
    static void buildUploadList(const std::string& root, std::vector<UploadEntry>& entries,
                                std::vector<std::string>* leftOut = nullptr);
    // Whether a folder upload leaves out a local item of this name.
    static bool skippedForUpload(const std::string& name, bool isFile);
    // The local path of a server path below the job's server folder, or "" when the server path
    // is not one (or holds a name that cannot be a local one).
    static std::string mapRemoteToLocal(const std::string& serverPath, const std::string& remoteRoot,
                                        const std::string& localRoot);
    static std::string mapLocalToRemote(const std::string& localPath, const std::string& remoteRoot,
                                        const std::string& localRoot);
    // Whether `localPath` already is the server file: a regular file of that size whose time is
    // the record's "modifiedepoch" (a record without one never matches).
    static bool sameAsServerFile(const std::string& localPath, std::int64_t size,
                                 const std::string& modifiedEpoch);
    // A record's "fullsize" ("," between thousands allowed); 0 when it does not parse.
    static std::int64_t parseFullSize(const std::string& text);

private:
    bool listRecursive(const ActiveThreadContext& job, std::vector<Nimbrel::SAXRecordList>& listings,
                       const std::string& path, int depth, std::set<std::string>& visited);
    void createLocalFolder(const Nimbrel::SAXRecord& record, const ActiveThreadContext& job);
    void downloadFolderFile(const Nimbrel::SAXRecord& record, const ActiveThreadContext& job);
    void refuseEntry(const std::string& name, const std::string& path, const std::string& why);

    ActiveThreadContext downloadOneFile(ActiveThreadContext result);
    ActiveThreadContext downloadFolder(ActiveThreadContext result);
    ActiveThreadContext upload(ActiveThreadContext result);
    void uploadTreeFile(const ActiveThreadContext& job, const UploadEntry& entry,
                        const std::string& remoteRoot);

    // The completion reports; nothing while the program exits.
    void postDownloadFinished(const ActiveThreadContext& job);
    void postDownloadFailed(const ActiveThreadContext& job);
    void postUploadFinished(const ActiveThreadContext& job);
    void postUploadFailed(const ActiveThreadContext& job);

    std::string tr(const std::string& text) const { return m_reporter.translate(text); }

    TransferReporter& m_reporter;
    const std::atomic<bool>* m_cancel;
};

}  // namespace Sync
}  // namespace Brisel
