// Read-only and undeletable items before a send: what the user may not change on the server is
// taken out of the send list and put back on the disk as the server has it.
//
// Putting a file back never costs the user the bytes they wrote, and never keeps their disk busy
// while the server is asked: the server's version (the one the stored record names) comes down
// into the folder's download cache first, as any download does, and only then is it placed, the
// sync folder held open for that alone: copied to a temporary file beside the item, flushed, and
// renamed into place once the edited file has gone to the Trash (where the user can restore it;
// the activity log names it). It is placed only while the folder is still where the step found it
// (on the disk it checked) and the item still the file it judged: a disk unmounted meanwhile gets
// nothing, and a save that landed while the version came down stays as it is, to be looked at by
// the next check. A download that fails, is refused, cut off or short leaves the item untouched
// and nothing of it in the cache.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <optional>

#include "connector/MwConnector.h"
#include "dunmere/engine/browser/KwBrowserDataStore.h"
#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/worker/BoundFiles.h"
#include "dunmere/engine/worker/CachePlacement.h"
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

// The scope of one read-only step: the place of the sync folder it checked.
class CheckedPlaceScope {
public:
    CheckedPlaceScope(std::optional<FolderPlace>& slot, const FolderPlace& place) : slot_(slot) {
        slot_ = place;
    }
    ~CheckedPlaceScope() { slot_.reset(); }

private:
    std::optional<FolderPlace>& slot_;
};

}  // namespace

FolderPlace KwWorker::putBackPlace(const std::string& root) const {
    return m_putBackPlace ? *m_putBackPlace : CheckedFolder(root).place();
}

KwSyncRecordPtr KwWorker::storedServerFile(const KwSyncRecord& record) {
    if (!m_syncDB) return KwSyncRecordPtr();
    const KwSyncRecordPtr stored = m_syncDB->findRecordById(record.id);
    if (!stored || stored->deleted == 1 || stored->getType() != KwSyncRecord::TYPE_FILE ||
        (!record.getSyncFolder().empty() && stored->getSyncFolder() != record.getSyncFolder()))
        return KwSyncRecordPtr();
    return stored;
}

bool KwWorker::fetchServerVersion(KwBrowserDataStore& store, const KwSyncRecord& stored, std::string& cached,
                                  std::string& error) {
    const std::string folder = folderCachePath(stored.getSyncFolder());
    if (!preparePrivateFolder(cacheRoot()) || !preparePrivateFolder(folder)) {
        error = "the download cache " + folder + " cannot be made";
        return false;
    }
    cached = cachePathFor(stored);
    // The cache file is named by id and version: a whole one from an earlier attempt is that very
    // version, trusted as the download step trusts it. Anything else there is never used.
    const bool trustSizeAndTime =
        !Brisel::Util::isChangeCheckEnabled(m_configRecords) || m_skipDownloadsForAdvancedChecks == "1";
    struct stat st;
    if (::lstat(cached.c_str(), &st) == 0) {
        if (trustSizeAndTime && S_ISREG(st.st_mode) &&
            static_cast<Poco::Int64>(st.st_size) == stored.getSize()) {
            logger().trace("Download Exists in cache: " + stored.getLocalFullPath());
            return true;
        }
        ::unlink(cached.c_str());
    }
    if (Nimbrel::MwConnector* connector = store.getConnector()) connector->setSyncFolderAfterDownload(false);
    std::string message;
    const std::string serverPath = Brisel::Util::toForwardSlashes(stored.getFullPath());
    if (!store.downloadFile(serverPath, stored.getName(), cached, message, &m_cancelTransfers)) {
        error = message.empty() ? "download failed" : message;
        if (store.getConnector() && store.getConnector()->takeSessionLost()) m_sessionLost = true;
        ::unlink(cached.c_str());
        return false;
    }
    if (::lstat(cached.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<Poco::Int64>(st.st_size) != stored.getSize()) {
        error = "the download is not the " + std::to_string(stored.getSize()) +
                " bytes the server's record of it gives";
        ::unlink(cached.c_str());
        return false;
    }
    return true;
}

KwWorker::PutBack KwWorker::putBackServerFile(const std::string& root, KwBrowserDataStore& store,
                                              const KwSyncRecordPtr& record, const std::string& itemPath,
                                              const std::string& parentToMake, bool replaceEdited,
                                              std::string& error) {
    Poco::Logger& log = logger();
    if (itemPath.empty() || Brisel::Util::linkedFolderOnTheWay(root, itemPath)) {
        error = "not a safe path below the sync folder, or a symbolic link on the way";
        return PutBack::failed;
    }
    const KwSyncRecordPtr stored = storedServerFile(*record);
    if (!stored) {
        error = "no stored record names the server's version of it";
        return PutBack::failed;
    }
    // What is at the item's place now is what the step judged; at the moment of placing it must
    // still be so.
    struct stat judged;
    const bool present = ::lstat(itemPath.c_str(), &judged) == 0;
    if (present && !replaceEdited) {
        log.information("Kw Kept the item found at the place of a deleted READONLY item: " + itemPath);
        return PutBack::keptTheUsers;
    }
    if (present && S_ISDIR(judged.st_mode)) {
        error = "a folder is where the file belongs";
        return PutBack::failed;
    }

    std::string cached;
    if (!fetchServerVersion(store, *stored, cached, error)) return PutBack::failed;

    // From here until the file is in place the folder is held open, so that its disk cannot go
    // from under the write; it was not while the server was asked.
    const CheckedFolder folder(root, putBackPlace(root));
    if (!folder.stillAtPath()) {
        error =
            "the sync folder left its path since it was checked (its disk unmounted); the server's "
            "version waits in the download cache";
        return PutBack::failed;
    }
    if (!parentToMake.empty() && !createLocalFolderIn(root, parentToMake)) {
        error = "its folder cannot be made";
        return PutBack::failed;
    }
    if (Brisel::Util::linkedFolderOnTheWay(root, itemPath)) {
        error = "a symbolic link on the way";
        return PutBack::failed;
    }
    Platform::AtomicFileWriter writer(itemPath, 0666);
    try {
        if (!writeCachedCopy(cached, writer, stored->getSize(), stored->getModified(), stored->getAttribs(),
                             error))
            return PutBack::failed;
    } catch (const Poco::Exception& e) {
        error = "unusable modification time: " + e.displayText();
        return PutBack::failed;
    }
    if (!writer.flush()) {
        error = writer.error();
        return PutBack::failed;
    }

    struct stat now;
    const bool there = ::lstat(itemPath.c_str(), &now) == 0;
    if (there != present || (there && !sameFileStatus(now, judged))) {
        log.information("Kw READONLY item not put back, it changed while the server's version came down: " +
                        itemPath);
        return PutBack::keptTheUsers;
    }
    if (there) {
        if (!Brisel::Util::deleteToRecycleBin(itemPath, false)) {
            error = "the edited file could not be moved to the Trash";
            return PutBack::failed;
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
    if (!writer.commitWithoutReplacing()) {
        if (writer.targetTaken()) {
            log.information("Kw READONLY item not put back, a file was saved at its place meanwhile: " +
                            itemPath);
            return PutBack::keptTheUsers;
        }
        error = writer.error();
        return PutBack::failed;
    }
    ::unlink(cached.c_str());
    return PutBack::placed;
}

bool KwWorker::redownloadDeletedReadOnlyItem(const std::string& localFolder, KwBrowserDataStore& store,
                                             const KwSyncRecordPtr& record) {
    Poco::Logger& log = logger();
    const std::string root = withoutEndingSeparator(localFolder);
    const std::string& relative = record->getLocalFullPath();

    if (record->getType() != KwSyncRecord::TYPE_FILE) {
        const std::string path = record->getParent().empty() ? root : pathHere(root, relative);
        const CheckedFolder folder(root, putBackPlace(root));
        if (!folder.stillAtPath()) {
            log.error(
                "Kw Deleted READONLY folder not made again, the sync folder left its path since it was "
                "checked (its disk unmounted): " +
                path);
            sendStepFailed();
            return false;
        }
        if (!createLocalFolderIn(root, path)) {
            sendStepFailed();
            return false;
        }
        log.trace("OK: Re-created deleted READONLY Folder: " + path);
        return true;
    }

    log.trace("RE-DOWNLOADING DELETED READONLY ITEM " + record->getFullPath());
    const std::string parent = record->getParent().empty() ? root : pathHere(root, record->getLocalParent());
    const std::string serverPath = Brisel::Util::toForwardSlashes(record->getFullPath());
    const std::string itemPath = pathHere(root, relative);
    std::string error;
    if (parent.empty() ||
        putBackServerFile(root, store, record, itemPath, parent, false, error) == PutBack::failed) {
        log.error("FAILED: Re-downloading deleted READONLY item: " + serverPath + " to " + itemPath);
        log.error("Kw READONLY item not put back: " + (parent.empty() ? "not a safe path" : error));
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
        !Brisel::Util::linkedFolderOnTheWay(root, newPath) &&
        Platform::renameWithoutReplacing(newPath, oldPath, error)) {
        Platform::syncParentFolder(oldPath);
        log.information("Kw Gave the renamed folder of a one-way sync folder its old name back: " + newPath +
                        " -> " + oldPath);
        return;
    }
    // Both names stay as the user left them; nothing is lost, and nothing is sent.
    log.error("Kw Renamed folder of a one-way sync folder not given its old name back: " +
              record->getFullPath() + ": " + error);
}

bool KwWorker::handleReadOnlyFiles(const std::string& localFolder, bool oneWay, const FolderPlace* checked) {
    Poco::Logger& log = logger();
    log.trace(">>>> STEP 5a. Handling any Read Only Files ");
    const std::string root = withoutEndingSeparator(localFolder);
    // Every item is put back only while the folder is where it was when the step was judged safe
    // to run (on the disk the send step checked).
    const CheckedPlaceScope placeScope(m_putBackPlace, checked ? *checked : CheckedFolder(root).place());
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
                switch (putBackServerFile(root, store, record, itemPath, std::string(), true, error)) {
                    case PutBack::failed:
                        log.error("FAILED: RE-DOWNLOADING MODIFIED READONLY ITEM: " + serverPath + " to " +
                                  itemPath);
                        log.error("Kw READONLY item not put back, the local file is kept as it is: " + error);
                        sendStepFailed();
                        return false;
                    case PutBack::keptTheUsers:
                        // A save of the user's since the scan: the next check judges it anew.
                        m_sendCheckAgain = true;
                        continue;
                    case PutBack::placed:
                        break;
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
