// Read-only and undeletable items before a send: what the user may not change on the server is
// taken out of the send list and put back on the disk as the server has it.
//
// Putting a file back never costs the user the bytes they wrote: the server's copy is downloaded
// to a temporary file beside the item first, and only once it is complete does the edited file
// go to the Trash (where the user can restore it; the activity log names it) and the download
// take its name. A download that fails, is refused or cut off leaves the edited file untouched.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>

#include "connector/MwConnector.h"
#include "dunmere/engine/browser/KwBrowserDataStore.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "platform/AtomicFile.h"
#include "synccore/FileUtil.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kReadOnly = "READONLY";
const char* const kNoDelete = "NODELETE";

std::string withoutEndingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Renames `from` to `to` unless something is at `to` by now: what appeared there since it was
// looked at belongs to the user and is never replaced.
bool renameNoReplace(const std::string& from, const std::string& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link fails just as surely on an existing name,
        // and where there are no hard links either, the name is looked at once more.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        struct stat st;
        if (errno != EEXIST) {
            if (::lstat(to.c_str(), &st) == 0)
                errno = EEXIST;
            else if (errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0)
                return true;
        }
    }
    error = std::string("cannot rename ") + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

}  // namespace

Poco::Int64 KwWorker::serverModifiedTime(const KwSyncRecordPtr& record) {
    if (m_syncDB) {
        const KwSyncRecordPtr stored = m_syncDB->findRecordById(record->id);
        if (stored && stored->deleted != 1 && stored->getType() == KwSyncRecord::TYPE_FILE)
            return stored->getModified();
    }
    return record->getModified();
}

bool KwWorker::putBackServerFile(const std::string& root, KwBrowserDataStore& store,
                                 const KwSyncRecordPtr& record, const std::string& itemPath,
                                 bool replaceEdited, std::string& error) {
    Poco::Logger& log = logger();
    if (itemPath.empty() || Brisel::Util::linkedFolderOnTheWay(root, itemPath)) {
        error = "not a safe path below the sync folder, or a symbolic link on the way";
        return false;
    }
    // The temporary name is one the scan never takes for the user's (a leftover of a crash is
    // never sent). The download renames its own temporary file over this one when complete; the
    // reservation removes the name again unless the file was moved into place.
    Platform::AtomicFileWriter reserved(itemPath, 0666);
    if (!reserved.isOpen()) {
        error = reserved.error();
        return false;
    }
    const std::string temp = reserved.tempPath();
    const std::string serverPath = Brisel::Util::toForwardSlashes(record->getFullPath());
    std::string message;
    if (!store.downloadFile(serverPath, record->getName(), temp, message, &m_cancelTransfers)) {
        error = message.empty() ? "download failed" : message;
        if (store.getConnector() && store.getConnector()->takeSessionLost()) m_sessionLost = true;
        return false;
    }
    struct stat st;
    if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the download did not leave a file";
        return false;
    }
    // The time goes on before the rename, so the file never shows another one; a time that
    // cannot be set would make the next scan take the server's copy for a new edit.
    Poco::Timestamp when;
    try {
        when = Brisel::Util::timestampFromUtcTime(serverModifiedTime(record));
    } catch (const Poco::Exception& e) {
        error = "unusable modification time: " + e.displayText();
        return false;
    }
    if (!Brisel::Util::setFileModifiedTime(when, temp, m_sleep)) {
        error = "cannot set the modification time";
        return false;
    }

    struct stat there;
    const bool occupied = ::lstat(itemPath.c_str(), &there) == 0;
    if (occupied && !replaceEdited) {
        log.information("Kw Kept the item found at the place of a deleted READONLY item: " + itemPath);
        return true;
    }
    if (occupied) {
        if (S_ISDIR(there.st_mode)) {
            error = "a folder is where the file belongs";
            return false;
        }
        if (!Brisel::Util::deleteToRecycleBin(itemPath, false)) {
            error = "the edited file could not be moved to the Trash";
            return false;
        }
        log.information(
            "Kw Moved the edited READONLY file to the Trash (the server's version replaces it): " + itemPath);
        if (m_activityDB)
            m_activityDB->addActivity(boost::make_shared<KwActivity>(
                2, ACTIVITY_DELETE,
                record->getName() + " moved to the Trash: it is read-only on the server, which keeps its own "
                                    "version; your edit can be restored from the Trash",
                itemPath, record->getFriendly()));
    }
    if (!renameNoReplace(temp, itemPath, error)) return false;
    Platform::syncParentFolder(itemPath);
    return true;
}

bool KwWorker::redownloadDeletedReadOnlyItem(const std::string& localFolder, KwBrowserDataStore& store,
                                             const KwSyncRecordPtr& record) {
    Poco::Logger& log = logger();
    const std::string root = withoutEndingSeparator(localFolder);
    const std::string& relative = record->getLocalFullPath();

    if (record->getType() != KwSyncRecord::TYPE_FILE) {
        const std::string path = record->getParent().empty() ? root : pathHere(root, relative);
        if (!createLocalFolderIn(root, path)) {
            sendStepFailed();
            return false;
        }
        log.trace("OK: Re-created deleted READONLY Folder: " + path);
        return true;
    }

    log.trace("RE-DOWNLOADING DELETED READONLY ITEM " + record->getFullPath());
    const std::string parent = record->getParent().empty() ? root : pathHere(root, record->getLocalParent());
    if (!createLocalFolderIn(root, parent)) {
        sendStepFailed();
        return false;
    }
    const std::string serverPath = Brisel::Util::toForwardSlashes(record->getFullPath());
    const std::string itemPath = pathHere(root, relative);
    std::string error;
    if (!putBackServerFile(root, store, record, itemPath, false, error)) {
        log.error("FAILED: Re-downloading deleted READONLY item: " + serverPath + " to " + itemPath);
        log.error("Kw READONLY item not put back: " + error);
        sendStepFailed();
        return false;
    }
    log.trace("OK: Re-downloading deleted READONLY item: " + serverPath + " to " + itemPath + " Done ");
    return true;
}

void KwWorker::putBackRenamedFolder(const std::string& root, const KwSyncRecordPtr& record) {
    Poco::Logger& log = logger();
    const std::string oldPath = pathHere(root, record->getLocalFullPath());
    const std::string& parent = record->getLocalParent();
    const std::string newName = record->renameText.str();
    const std::string newPath =
        newName.empty() ? std::string() : pathHere(root, parent.empty() ? newName : parent + "/" + newName);
    std::string error = "not a safe path below the sync folder, or a symbolic link on the way";
    if (!oldPath.empty() && !newPath.empty() && oldPath != root &&
        !Brisel::Util::linkedFolderOnTheWay(root, oldPath) &&
        !Brisel::Util::linkedFolderOnTheWay(root, newPath) && renameNoReplace(newPath, oldPath, error)) {
        Platform::syncParentFolder(oldPath);
        log.information("Kw Gave the renamed folder of a one-way sync folder its old name back: " + newPath +
                        " -> " + oldPath);
        return;
    }
    // Both names stay as the user left them; nothing is lost, and nothing is sent.
    log.error("Kw Renamed folder of a one-way sync folder not given its old name back: " +
              record->getFullPath() + ": " + error);
}

bool KwWorker::handleReadOnlyFiles(const std::string& localFolder, bool oneWay) {
    Poco::Logger& log = logger();
    log.trace(">>>> STEP 5a. Handling any Read Only Files ");
    const std::string root = withoutEndingSeparator(localFolder);
    // The store goes on the worker's own session: a sign-in of its own at every send would be a
    // sign-in the server never asked for.
    KwBrowserDataStore store;
    const bool onOurSession =
        m_connector && m_connector->isAuthenticated() && !m_connector->getCookies().empty();
    if (onOurSession)
        store.connect(m_configRecords, m_connector->getCookies());
    else
        store.connect(m_configRecords);
    // What the server answered the store in our session, however the step ends.
    struct NoteStoreAnswers {
        KwWorker& worker;
        KwBrowserDataStore& store;
        std::uint64_t number;
        ~NoteStoreAnswers() {
            if (number && store.getConnector() && store.getConnector()->answeredInSession())
                worker.noteAnswered(number);
        }
    } noteStoreAnswers{*this, store, onOurSession ? session() : 0};

    std::size_t at = 0;
    while (at < m_sendList.size()) {
        if (m_stop) return false;
        const KwSyncRecordPtr record = m_sendList[at];
        const std::string& flags = record->getFlags();

        // A local delete the server asked for is the server's change, not the user's.
        if (oneWay && record->deferredDelete == 1) {
            ++at;
            continue;
        }
        if (oneWay && record->renameFlag == 1) {
            // A folder renamed on the disk takes its old name back, as the server still has
            // it. While it kept the new one, every scan would find this rename again and
            // nothing else of the folder.
            m_sendList.erase(m_sendList.begin() + static_cast<std::ptrdiff_t>(at));
            putBackRenamedFolder(root, record);
            continue;
        }
        if (flags == kReadOnly || oneWay) {
            if (record->updatedVersion == record->createdVersion) {
                log.trace(
                    "SKIP NEW READONLY ITEM (could be due to read-only permissions, or remote-to-local "
                    "sync config)" +
                    record->getFullPath());
                m_sendList.erase(m_sendList.begin() + static_cast<std::ptrdiff_t>(at));
                continue;
            }
            if (record->deleted == 1) {
                // Out of the list whatever happens: a deletion of it must never reach the server.
                m_sendList.erase(m_sendList.begin() + static_cast<std::ptrdiff_t>(at));
                if (!redownloadDeletedReadOnlyItem(root, store, record)) return false;
                continue;
            }
            if (record->getType() == KwSyncRecord::TYPE_FILE) {
                m_sendList.erase(m_sendList.begin() + static_cast<std::ptrdiff_t>(at));
                log.trace("RE-DOWNLOADING MODIFIED READONLY ITEM " + record->getFullPath());
                const std::string serverPath = Brisel::Util::toForwardSlashes(record->getFullPath());
                bool lookAlikes = false;
                const std::string itemPath =
                    pathHere(root, record->getLocalFullPath(), &lookAlikes, record->id);
                if (lookAlikes) {
                    // Which of the names that are one here is the edited item cannot be told: none
                    // is replaced.
                    log.information("Kw READONLY item not put back, more than one item here by its name: " +
                                    serverPath);
                    continue;
                }
                std::string error;
                if (!putBackServerFile(root, store, record, itemPath, true, error)) {
                    log.error("FAILED: RE-DOWNLOADING MODIFIED READONLY ITEM: " + serverPath + " to " +
                              itemPath);
                    log.error("Kw READONLY item not put back, the local file is kept as it is: " + error);
                    sendStepFailed();
                    return false;
                }
                log.trace("OK: RE-DOWNLOADING MODIFIED READONLY ITEM: " + serverPath + " to " + itemPath +
                          " Done ");
                continue;
            }
            ++at;  // a changed folder: nothing of it is put back
            continue;
        }
        if (flags == kNoDelete && record->deleted == 1) {
            m_sendList.erase(m_sendList.begin() + static_cast<std::ptrdiff_t>(at));
            if (!redownloadDeletedReadOnlyItem(root, store, record)) return false;
            continue;
        }
        ++at;
    }
    return true;
}

}  // namespace Sync
}  // namespace Brisel
