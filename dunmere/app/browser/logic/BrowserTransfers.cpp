/*
 * Carries out the browser's upload and download jobs and reports on them. transferFile() chooses
 * the path by mode and kind and turns an escaped exception into a reported failure. Folder jobs
 * work in two passes: they first collect the whole tree, parents before their contents, then walk
 * that list and handle each item on its own, so one bad item does not end the job. Progress goes
 * to m_reporter as log lines and as queue rows, which are added, then removed or marked failed
 * under the same path. m_cancel is looked at between items and handed to downloads and chunked
 * uploads.
 */
#include "dunmere/app/browser/logic/BrowserTransfers.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "connector/MwConnector.h"
#include "dunmere/app/browser/logic/BrowserRules.h"
#include "dunmere/app/browser/logic/DialogConnector.h"
#include "dunmere/app/browser/logic/TransferJobs.h"
#include "dunmere/app/shell/logic/TextCut.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& browserLog() { return Poco::Logger::get("BROWSER"); }

// "/a/b" gives "/a", "/a" gives "/", and a path without a slash gives "". The root case is
// separate because cutting at 0 would leave an empty path.
std::string browserParentFolder(const std::string& path) {
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos) return "";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// The folder's modification time as the server's UTC text; now when it cannot be read.
std::string browserFolderDate(const std::string& path) {
    Poco::Timestamp::UtcTimeVal time = Poco::Timestamp().utcTime();
    try {
        time = Poco::File(path).getLastModified().utcTime();
    } catch (const Poco::Exception&) {
    }
    // A time that was read but cannot be written as text is replaced by the current one too.
    try {
        return Brisel::Util::formatUtcTime(time);
    } catch (const Poco::Exception&) {
        return Brisel::Util::formatUtcTime(Poco::Timestamp().utcTime());
    }
}

// The real path, or "" when it cannot be resolved.
std::string browserRealPath(const std::string& path) {
    // Given a null buffer, realpath() allocates the result with malloc(), so the pointer's deleter
    // has to be free().
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool browserInsideTree(const std::string& path, const std::string& root) {
    // A root or path that could not be resolved arrives as "" and counts as outside, so a link is
    // left out when in doubt.
    if (root.empty() || path.empty()) return false;
    if (root == "/") return true;
    // The root itself is not inside. For the root "/w/tree" the path "/w/tree2/x" has the right
    // prefix, but '2' stands where the slash must be.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

// ---- Paths and rules --------------------------------------------------------------------------

std::string BrowserTransfers::mapRemoteToLocal(const std::string& serverPath, const std::string& remoteRoot,
                                               const std::string& localRoot) {
    return Brisel::Util::remoteToLocalPath(serverPath, remoteRoot, localRoot);
}

std::string BrowserTransfers::mapLocalToRemote(const std::string& localPath, const std::string& remoteRoot,
                                               const std::string& localRoot) {
    // Just the length is checked: that localPath begins with localRoot is the caller's duty.
    // buildUploadList() meets it by making its paths from the root by appending.
    if (localPath.size() < localRoot.size())
        throw Poco::InvalidArgumentException("path outside its root", localPath);
    // With localRoot "/w/pics" and remoteRoot "/My/pics", "/w/pics/a/b.png" keeps "/a/b.png" and
    // becomes "/My/pics/a/b.png". The root itself keeps "" and becomes remoteRoot.
    return Brisel::Util::withoutTrailingSeparator(
        remoteRoot + Brisel::Util::toForwardSlashes(localPath.substr(localRoot.size())));
}

bool BrowserTransfers::skippedForUpload(const std::string& name, bool isFile) {
    // This text and the next are matched anywhere in the name and with exact case, while '~' and
    // '.' below count only as the first character.
    if (name.find(".briselcache") != std::string::npos) return true;
    if (name.find("Conflict_") != std::string::npos) return true;
    if (!name.empty() && name[0] == '~') return true;
    // Apart from the slash and the line breaks these are characters a local Linux disk accepts in
    // a name but Windows does not.
    if (name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos) return true;
    if (!name.empty() && name[0] == '.') return true;  // hidden
    if (isFile) {
        // Only the last extension counts, in any case: "a.PHP" is held back, "a.php.txt" is sent.
        // Folders are exempt, so one named "x.php" is still entered.
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && Poco::toLower(name.substr(dot + 1)) == "php") return true;
    }
    return false;
}

std::int64_t BrowserTransfers::parseFullSize(const std::string& text) {
    std::string digits;
    // The commas are thousands separators: "1,234,567" becomes 1234567.
    for (char c : text)
        if (c != ',') digits += c;
    Poco::Int64 value = 0;
    // Text that is no number gives 0, which sameAsServerFile() can match only with an empty local
    // file; any other file is then downloaded again.
    return Poco::NumberParser::tryParse64(digits, value) ? value : 0;
}

bool BrowserTransfers::sameAsServerFile(const std::string& localPath, std::int64_t size,
                                        const std::string& modifiedEpoch) {
    struct stat info {};
    // lstat() does not follow links, so a link is never taken for the server's file, even when its
    // target has the same size and time.
    if (::lstat(localPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Equal size alone proves nothing, so without a server time the file counts as different.
    if (static_cast<std::int64_t>(info.st_size) != size || modifiedEpoch.empty()) return false;
    try {
        const Poco::Timestamp server = Brisel::Util::parseEpochSeconds(modifiedEpoch);
        // st_mtime has whole seconds, hence a comparison by the second rather than by the exact
        // timestamp.
        const Poco::Timestamp local = Poco::Timestamp::fromEpochTime(info.st_mtime);
        return Brisel::Util::sameWholeSecond(server.utcTime(), local.utcTime());
    } catch (const Poco::Exception&) {
        // A server time that cannot be read means "different": the cost is one more download, not
        // a stale copy.
        return false;
    }
}

// Walks the tree with a stack instead of recursion. A folder's entry is added when its parent is
// read, and its contents only when it is popped later, so parents come before children and
// uploadFolder() can create folders in list order. The root itself gets no entry.
void BrowserTransfers::buildUploadList(const std::string& root, std::vector<UploadEntry>& entries,
                                       std::vector<std::string>* leftOut) {
    const auto leaveOut = [leftOut](const std::string& path) {
        if (leftOut) leftOut->push_back(path);
    };
    // Link targets are compared as real paths, so the root has to be resolved as well; it may
    // itself be reached through a link.
    const std::string realRoot = browserRealPath(root);
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        // An unreadable folder keeps the entry its parent gave it but adds no contents, and the
        // walk goes on with the rest.
        if (!dir) {
            browserLog().error("BROWSER: Error listing children for Path : " + folder);
            continue;
        }
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        // readdir() promises no order; sorting makes the list the same on each run. The stack
        // still takes the last subfolder first, so the contents of "b" come before those of "a".
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            // The try is inside the loop, so a failure costs one name and not the rest of the
            // folder.
            try {
                const std::string path = folder + "/" + name;
                struct stat info {};
                // lstat() shows the link itself; stat() would report a linked folder as a plain
                // one and the walk would enter it. An item gone since readdir() is passed over
                // without a report.
                if (::lstat(path.c_str(), &info) != 0) continue;
                bool isFile = S_ISREG(info.st_mode);
                const bool isFolder = S_ISDIR(info.st_mode);
                if (S_ISLNK(info.st_mode)) {
                    // A link is sent as the file it names only when that file is part of the
                    // chosen tree; linked folders are never entered (no cycles, no way out).
                    struct stat target {};
                    const std::string real = browserRealPath(path);
                    if (real.empty() || ::stat(real.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
                        !browserInsideTree(real, realRoot)) {
                        browserLog().information("BROWSER: Leaving out linked item : " + path);
                        leaveOut(path);
                        continue;
                    }
                    // The entry keeps the link's own path and name, so that is the name the file
                    // gets on the server.
                    isFile = true;
                } else if (!isFile && !isFolder) {
                    browserLog().information("BROWSER: Leaving out special file : " + path);
                    leaveOut(path);
                    continue;
                }
                if (skippedForUpload(name, isFile)) {
                    // The slash marks a folder in the report. Its contents are not listed one by
                    // one, because a skipped folder is never put on the stack.
                    leaveOut(isFolder ? path + "/" : path);
                    continue;
                }
                entries.push_back({path, name, isFile, folder});
                browserLog().trace("BROWSER: Adding New Entry to Upload List : " + path);
                if (!isFile) folders.push_back(path);
            } catch (...) {
                browserLog().error("BROWSER: Exception processing : " + name);
            }
        }
    }
}

// ---- Reports ----------------------------------------------------------------------------------

void BrowserTransfers::postDownloadFinished(const ActiveThreadContext& job) {
    if (m_reporter.exiting()) return;
    m_reporter.postQueue(downloadFinishedRow(job));
    m_reporter.postLine(tr("Download Finished: ") + job.remotePath);
}

void BrowserTransfers::postDownloadFailed(const ActiveThreadContext& job) {
    if (m_reporter.exiting()) return;
    // Changes the status and leaves the row in place, so the failure stays visible in the queue,
    // while a finished job's row is removed.
    m_reporter.postQueue(downloadFailedRow(job));
}

void BrowserTransfers::postUploadFinished(const ActiveThreadContext& job) {
    if (m_reporter.exiting()) return;
    // An upload changes what the server folder holds, so the view has to be read again; the
    // download reports need no refresh.
    m_reporter.postRefresh();
    m_reporter.postQueue(uploadFinishedRow(job));
}

void BrowserTransfers::postUploadFailed(const ActiveThreadContext& job) {
    if (m_reporter.exiting()) return;
    m_reporter.postQueue(uploadFailedRow(job));
}

// ---- The job ------------------------------------------------------------------------------------

ActiveThreadContext BrowserTransfers::transferFile(ActiveThreadContext job) {
    ActiveThreadContext result = job;
    result.ok = false;
    result.errorText.clear();
    // The one outcome returned with ok false, and nothing is posted for it.
    if (job.mode != TRANSFER_DOWNLOAD && job.mode != TRANSFER_UPLOAD) {
        result.errorText = "Unknown Mode";
        return result;
    }
    try {
        // Thrown so that a missing connector takes the same route as other failures: logged, its
        // row marked and a line posted.
        if (!job.connector) throw Poco::IllegalStateException("No server connection for the job");
        if (job.mode == TRANSFER_DOWNLOAD)
            return job.folder ? downloadFolder(result) : downloadOneFile(result);
        return upload(result);
    } catch (const std::exception& e) {
        result.errorText = e.what();
    } catch (...) {
        result.errorText = "Unexpected failure";
    }
    // Reported as this job's failure; the pool goes on with the other jobs.
    browserLog().error("BROWSER: Caught Unhandled Exception " + job.localPath + " FAILED");
    // ok is true after a failure as well, as in the failure returns of downloadOneFile() and
    // upload(). The reason is in errorText.
    result.ok = true;
    if (job.mode == TRANSFER_DOWNLOAD) {
        postDownloadFailed(job);
        m_reporter.postLine(tr("Download: ") + job.remotePath + tr(" Failed. ") + result.errorText);
    } else {
        postUploadFailed(job);
        m_reporter.postLine(tr("Upload: ") + job.remotePath + "/" + lastPathComponent(job.localPath) +
                            tr(" Failed. ") + result.errorText);
    }
    return result;
}

ActiveThreadContext BrowserTransfers::downloadOneFile(ActiveThreadContext result) {
    result.ok = true;
    std::string error;
    // A part path that comes with the job must be on the same file system as localPath, since
    // rename() cannot move a file across two.
    const std::string part = result.partPath.empty() ? uniquePartPath(result.localPath) : result.partPath;
    // The connector writes beside the part file and renames it into place only once complete, and
    // the part file replaces the target in one rename: a failed or cancelled download leaves any
    // earlier copy of the target as it was.
    if (!result.connector || runSignedIn(*result.connector, [&] {
                                 return result.connector->downloadFile(result.remotePath, result.name, part,
                                                                       error, "sync", m_cancel);
                             }) != SignedInRequest::Done) {
        // The connector may fail without a text, and a job without a connector has none; the fixed
        // text keeps errorText from being empty.
        result.errorText = error.empty() ? "Download failed" : error;
        postDownloadFailed(result);
        m_reporter.postLine(tr("Download: ") + result.remotePath + tr(" Failed. ") + result.errorText);
        return result;
    }
    // This fails, for example, when localPath names an existing folder. The complete part file is
    // then deleted so that it does not stay beside the target.
    if (::rename(part.c_str(), result.localPath.c_str()) != 0) {
        browserLog().error("BROWSER: Moving Download Part File to " + result.localPath + " FAILED");
        ::unlink(part.c_str());
        result.errorText = "Failed Moving Part file";
        postDownloadFailed(result);
        m_reporter.postLine(tr("Download: ") + result.remotePath + tr(" Failed. ") + result.errorText);
        return result;
    }
    browserLog().debug("BROWSER: Download Remote File to " + result.localPath + " OK");
    postDownloadFinished(result);
    m_reporter.postLine(tr("Download: ") + result.remotePath + tr(" OK"));
    return result;
}

ActiveThreadContext BrowserTransfers::downloadFolder(ActiveThreadContext result) {
    result.ok = true;
    std::vector<Nimbrel::SAXRecordList> listings;
    // False means that the chosen folder itself could not be listed. The failure of a subfolder is
    // posted as a line by listRecursive() and does not come back here.
    if (!getRemoteFileListRecursive(result, listings, result.remotePath)) {
        postDownloadFailed(result);
        m_reporter.postLine(tr("Download: ") + result.remotePath + tr(" Failed. "));
        return result;
    }
    // Files get rows of their own from here on; the folder job's row stays until the walk has
    // ended.
    downloadFolderEntries(listings, result);
    postDownloadFinished(result);
    m_reporter.postLine(tr("Download: ") + result.remotePath + tr(" OK"));
    return result;
}

ActiveThreadContext BrowserTransfers::upload(ActiveThreadContext result) {
    result.ok = true;
    struct stat info {};
    // stat() follows links, so a chosen item that is a link counts as the file or folder it leads
    // to, unlike links found inside a tree.
    if (::stat(result.localPath.c_str(), &info) != 0 || (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))) {
        result.errorText = "Failed to find file for upload";
        postUploadFailed(result);
        return result;
    }
    const std::string name = lastPathComponent(result.localPath);
    if (name != trimBlanks(name)) {
        browserLog().error("BROWSER: Invalid Name. Names cannot have spaces at the start or end. " + name +
                           " FAILED");
        result.errorText = "Invalid Name. Names cannot have spaces at the start or end.";
        postUploadFailed(result);
        m_reporter.postLine("Upload: " + result.remotePath + "/" + name + " Failed. " + result.errorText);
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        std::string why;
        // The two early outcomes return with their own report, while Done goes on to the common
        // one at the end.
        switch (uploadFolder(result, why)) {
            case FolderUploadResult::Done:
                break;
            // Treated as finished, so the row is removed and the line gives the reason. Nothing
            // was created on the server, because uploadFolder() returns before it makes the top
            // folder.
            case FolderUploadResult::NothingToUpload:
                postUploadFinished(result);
                m_reporter.postLine(tr("Upload: ") + result.remotePath + "/" + name +
                                    tr(" Nothing found to upload"));
                return result;
            case FolderUploadResult::TopFolderFailed:
                result.errorText = why;
                postUploadFailed(result);
                m_reporter.postLine(tr("Upload: ") + result.remotePath + "/" + name + tr(" Failed. ") + why);
                return result;
        }
    } else {
        std::string error;
        // Without a connector the && stops before the request, leaving sent false and error empty.
        const bool sent =
            result.connector &&
            runSignedIn(*result.connector, [&] {
                // The job says here whether to send in chunks, while uploadTreeFile() decides by
                // size. Of the two calls just the chunked one takes m_cancel, so a plain upload
                // runs to its end once started.
                return result.chunked
                           ? result.connector->chunkedUploadFile(result.remotePath, result.localPath, error,
                                                                 m_cancel, "sync", kBrowserChunkSize)
                           : result.connector->uploadFile(result.remotePath, result.localPath, error, "sync");
            }) == SignedInRequest::Done;
        if (!sent) {
            browserLog().debug("BROWSER: Upload File to " + result.remotePath + " FAILED");
            result.errorText = error.empty() ? "Upload failed" : error;
            postUploadFailed(result);
            m_reporter.postLine(tr("Upload: ") + result.remotePath + "/" + name + tr(" Failed. ") +
                                result.errorText);
            return result;
        }
    }
    postUploadFinished(result);
    // What was uploaded, not the server folder it went to.
    m_reporter.postLine(tr("Upload: ") + result.remotePath + "/" + name + tr(" OK"));
    return result;
}

// ---- Folder download --------------------------------------------------------------------------

bool BrowserTransfers::getRemoteFileListRecursive(const ActiveThreadContext& job,
                                                  std::vector<Nimbrel::SAXRecordList>& listings,
                                                  const std::string& path) {
    // A new set for each job, so a folder can be downloaded again by a later one.
    std::set<std::string> visited;
    return listRecursive(job, listings, path, 0, visited);
}

void BrowserTransfers::refuseEntry(const std::string& name, const std::string& path, const std::string& why) {
    browserLog().error("BROWSER: Refused server entry " + path + ": " + why);
    // The entry never had a row, so one is added that is already failed; a SetStatus would find
    // nothing to change.
    m_reporter.postQueue({AddRow, name, path, "Failed Download"});
    m_reporter.postLine(tr("Download: ") + path + tr(" Failed. ") + why);
}

bool BrowserTransfers::listRecursive(const ActiveThreadContext& job,
                                     std::vector<Nimbrel::SAXRecordList>& listings, const std::string& path,
                                     int depth, std::set<std::string>& visited) {
    m_reporter.postLine("Getting Remote File List for " + path);
    // Both tests bound the recursion whatever the server sends. The chosen folder has depth 0, so
    // the levels 0 to kMaxListingDepth - 1 are listed. insert() both asks and records: its second
    // value is false for a path seen before.
    if (depth >= kMaxListingDepth || !visited.insert(path).second) {
        browserLog().error("BROWSER: Folder too deep or listed twice: " + path);
        m_reporter.postLine("Get Remote File List Failed");
        return false;
    }
    Nimbrel::SAXRecordList records, meta;
    std::string error;
    // A request that went through can still be a refusal: a "result" of "0" in the first meta
    // record counts as failure too.
    if (!job.connector ||
        runSignedIn(*job.connector, [&] { return job.connector->getFileList(path, records, meta, error); }) !=
            SignedInRequest::Done ||
        (!meta.empty() && Nimbrel::recordValue(meta.front(), "result") == "0")) {
        m_reporter.postLine("Get Remote File List Failed");
        return false;
    }
    // Only entries that are what they claim to be: one safe name directly inside this folder.
    Nimbrel::SAXRecordList accepted;
    // In the listing of "/docs" a record named "a" must have the path "/docs/a". One with
    // "/other/a" gets a failed row and is neither downloaded nor entered.
    for (const auto& record : records) {
        const std::string name = Nimbrel::recordValue(record, "name");
        const std::string itemPath = Nimbrel::recordValue(record, "path");
        if (!Brisel::Util::isSafePathComponent(name))
            refuseEntry(name, itemPath, "Invalid name: " + name);
        else if (itemPath != childServerPath(path, name))
            refuseEntry(name, itemPath, "Path " + itemPath + " is not inside " + path);
        else
            accepted.push_back(record);
    }
    // Added before the subfolders are read, so that a folder's record comes ahead of its contents
    // when downloadFolderEntries() walks the listings.
    listings.push_back(accepted);
    // The result is not used: a subfolder that cannot be listed does not stop its neighbours.
    for (const auto& record : accepted)
        if (Nimbrel::recordValue(record, "type") == "dir")
            listRecursive(job, listings, Nimbrel::recordValue(record, "path"), depth + 1, visited);
    return true;
}

void BrowserTransfers::downloadFolderEntries(const std::vector<Nimbrel::SAXRecordList>& listings,
                                             const ActiveThreadContext& job) {
    for (const auto& listing : listings) {
        for (const auto& record : listing) {
            // m_cancel may be null, which means the job cannot be cancelled. What has been
            // downloaded by then stays.
            if (m_cancel && m_cancel->load()) return;
            if (Nimbrel::recordValue(record, "type") == "dir")
                createLocalFolder(record, job);
            else
                downloadFolderFile(record, job);
        }
    }
}

void BrowserTransfers::createLocalFolder(const Nimbrel::SAXRecord& record, const ActiveThreadContext& job) {
    try {
        const std::string local =
            mapRemoteToLocal(Nimbrel::recordValue(record, "path"), job.remotePath, job.localPath);
        // Tested before anything is created, because createDirectories() would follow a link and
        // make the folder at its target.
        if (local.empty() || Brisel::Util::linkedFolderOnTheWay(browserParentFolder(job.localPath), local)) {
            m_reporter.postLine("Failed Creating Local Directory");
            return;
        }
        Poco::File folder(local);
        if (!folder.exists()) folder.createDirectories();
        // exists() is also true for a plain file of this name, so lstat() makes sure that a real
        // folder stands there.
        struct stat info {};
        if (::lstat(local.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            m_reporter.postLine("Failed Creating Local Directory");
    } catch (...) {
        // Only this folder is given up; downloadFolderFile() tries again to make the folder for
        // each file in it.
        m_reporter.postLine("Failed Creating Local Directory");
    }
}

void BrowserTransfers::downloadFolderFile(const Nimbrel::SAXRecord& record, const ActiveThreadContext& job) {
    const std::string name = Nimbrel::recordValue(record, "name");
    const std::string path = Nimbrel::recordValue(record, "path");
    const std::string local = mapRemoteToLocal(path, job.remotePath, job.localPath);
    // Tells the handler at the end whether this call added a row. Without it, a failure before
    // that point could mark another job's row with the same path.
    bool rowPosted = false;
    try {
        // The chosen folder is the user's; below it nothing may be a link (a folder of the copy
        // that is a link would put the file somewhere else).
        if (local.empty() || Brisel::Util::linkedFolderOnTheWay(browserParentFolder(job.localPath), local)) {
            refuseEntry(name, path, "Invalid local path for " + path);
            return;
        }
        const std::string modified = Nimbrel::recordValue(record, "modifiedepoch");
        // Comes before the row is posted, so an unchanged file does not show up in the queue. It
        // relies on the server's time having been set on the copy by an earlier download.
        if (sameAsServerFile(local, parseFullSize(Nimbrel::recordValue(record, "fullsize")), modified)) {
            browserLog().error("BROWSER: Skipping Downloading Remote File to " + local);
            m_reporter.postLine("Skipping Remote File");
            return;
        }
        const std::string folder = browserParentFolder(local);
        Poco::File folderFile(folder);
        try {
            if (!folderFile.exists()) folderFile.createDirectories();
        } catch (const Poco::Exception&) {
            browserLog().error("BROWSER: Failed creating directory " + folder);
        }
        // Whether the folder exists decides, not the exception: one that another transfer made in
        // the meantime will do.
        if (!folderFile.exists()) {
            browserLog().error("BROWSER: Failed creating directory " + folder);
            return;
        }
        m_reporter.postQueue({AddRow, name, path, "Starting Download"});
        rowPosted = true;
        std::string error;
        if (!job.connector || runSignedIn(*job.connector, [&] {
                                  return job.connector->downloadFile(path, name, local, error, "Ostrel",
                                                                     m_cancel);
                              }) != SignedInRequest::Done) {
            browserLog().error("BROWSER: Download Remote File to " + local + " FAILED: " + error);
            m_reporter.postLine("Download file FAILED: " + error);
            m_reporter.postQueue({SetStatus, name, path, "Failed Download"});
            return;
        }
        // The server's time goes with the copy, so that the next download of the folder can tell
        // an unchanged file from one of the same size.
        if (!modified.empty()) {
            // The file is complete by now, so a time that cannot be read or set does not make it a
            // failure; it may just be fetched again next time.
            try {
                Brisel::Util::setFileModifiedTime(Brisel::Util::parseEpochSeconds(modified), local);
            } catch (const Poco::Exception&) {
            }
        }
        const std::string text = "Download file " + name + " OK";
        browserLog().trace("BROWSER: " + text);
        m_reporter.postQueue({RemoveRows, name, path, "Download OK"});
        m_reporter.postLine(text);
    } catch (...) {
        browserLog().error("BROWSER: Unhandled Exception Processing " + local);
        m_reporter.postLine("Unhandled Exception Processing...");
        if (rowPosted) m_reporter.postQueue({SetStatus, name, path, "Failed Download"});
    }
}

// ---- Folder upload ----------------------------------------------------------------------------

FolderUploadResult BrowserTransfers::uploadFolder(const ActiveThreadContext& job, std::string& why) {
    // The whole tree is collected before the first server call, so files that appear locally
    // during the upload are not picked up.
    std::vector<UploadEntry> entries;
    std::vector<std::string> leftOut;
    buildUploadList(job.localPath, entries, &leftOut);
    // The rule stays (hidden and reserved items are not sent), but the user is told what it kept
    // back: a project uploaded without its dot files would otherwise look complete.
    for (const auto& path : leftOut) m_reporter.postLine(tr("Upload: left out ") + path);
    if (entries.empty()) {
        browserLog().error("BROWSER: No files found to upload ");
        return FolderUploadResult::NothingToUpload;
    }
    const std::string folderName = lastPathComponent(job.localPath);
    const std::string remoteRoot = job.remotePath + "/" + folderName;
    // The chosen folder's date is given to the subfolders created below as well, not just to the
    // top one.
    const std::string date = browserFolderDate(job.localPath);
    // An existing folder is used as it is, so a repeated upload adds to it. When it cannot be
    // created the job ends here, since nothing below would have a place to go.
    if (!job.connector->remoteFileExists(remoteRoot)) {
        if (!job.connector->createRemoteFolder(folderName, job.remotePath, date)) {
            why = job.connector->takeLastError();
            if (why.empty()) why = "Could not create " + remoteRoot;
            browserLog().error("BROWSER: Kw Folder Creation FAILED: " + remoteRoot);
            return FolderUploadResult::TopFolderFailed;
        }
        m_reporter.postLine("Created Remote Folder " + remoteRoot);
    }
    const std::size_t count = entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        const UploadEntry& entry = entries[i];
        browserLog().trace("BROWSER: Processing: (" + std::to_string(i) + "/" + std::to_string(count) + ") " +
                           entry.name);
        // What was sent before a cancel stays on the server.
        if (m_cancel && m_cancel->load()) break;
        if (entry.isFile) {
            uploadTreeFile(job, entry, remoteRoot);
            continue;
        }
        const std::string remote = mapLocalToRemote(entry.localPath, remoteRoot, job.localPath);
        // Skips just the creation; the files inside have entries of their own and are still sent.
        if (job.connector->remoteFileExists(remote)) continue;
        const std::string parent = mapLocalToRemote(entry.localFolder, remoteRoot, job.localPath);
        // A failure is posted and the loop goes on; the files meant for this folder are still
        // tried, and each reports its own result.
        if (!job.connector->createRemoteFolder(entry.name, parent, date)) {
            browserLog().error("BROWSER: Kw Folder Creation FAILED: " + entry.localPath);
            m_reporter.postLine("Create Remote Folder: " + remote + " Failed ");
        } else {
            m_reporter.postLine("Created Remote Folder " + remote);
        }
    }
    return FolderUploadResult::Done;
}

void BrowserTransfers::uploadTreeFile(const ActiveThreadContext& job, const UploadEntry& entry,
                                      const std::string& remoteRoot) {
    // Declared outside the try so that the handler can build the same row path as the AddRow
    // below.
    std::string folder;
    try {
        folder = mapLocalToRemote(entry.localFolder, remoteRoot, job.localPath);
        // The full path is the file's place on the server, and the later SetStatus and RemoveRows
        // must repeat it exactly to find this row.
        m_reporter.postQueue({AddRow, entry.name, folder + "/" + entry.name, "Starting Upload"});
        // Read just before sending, so the choice of chunks goes by the present size. It throws
        // when the file has gone since the tree was listed, and the handler then marks the row
        // failed.
        const std::int64_t size = static_cast<std::int64_t>(Poco::File(entry.localPath).getSize());
        std::string error;
        const bool sent =
            runSignedIn(*job.connector, [&] {
                return uploadNeedsChunks(size)
                           ? job.connector->chunkedUploadFile(folder, entry.localPath, error, m_cancel,
                                                              "cloudbrowser", kBrowserChunkSize)
                           : job.connector->uploadFile(folder, entry.localPath, error, "cloudbrowser");
            }) == SignedInRequest::Done;
        if (!sent) {
            browserLog().error("BROWSER: Kw Upload FAILED: " + error + " " + entry.localPath);
            m_reporter.postLine(tr("Upload: ") + entry.localPath + tr(" Failed ") + error);
            m_reporter.postQueue({SetStatus, entry.name, folder + "/" + entry.name, "Failed Upload"});
            return;
        }
        browserLog().debug("BROWSER: Upload File to " + folder + " OK");
        m_reporter.postLine(tr("Upload: ") + folder + "/" + entry.name + tr(" OK"));
        m_reporter.postQueue({RemoveRows, entry.name, folder + "/" + entry.name, "Finished Upload"});
    } catch (...) {
        // The file was not sent: its row says so rather than vanishing as if it had been.
        browserLog().error("BROWSER: Kw Upload FAILED: " + entry.localPath);
        m_reporter.postLine(tr("Upload: ") + entry.localPath + tr(" Failed "));
        m_reporter.postQueue({SetStatus, entry.name, folder + "/" + entry.name, "Failed Upload"});
    }
}

}  // namespace Sync
}  // namespace Brisel
