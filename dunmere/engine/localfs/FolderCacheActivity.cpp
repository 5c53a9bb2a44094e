#include "dunmere/engine/localfs/FolderCacheActivity.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/Thread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dunmere/engine/localfs/CaseBlindness.h"
#include "dunmere/engine/localfs/KwMemoryFSCacheMT.h"
#include "dunmere/engine/localfs/ScanFs.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Exception.h"
#include "synccore/FileUtil.h"
#include "synccore/GuiBridge.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"
#include "synccore/Unicode.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kRunName = "Brisel::Sync::FolderCacheActivity::run";

template <typename Out>
void splitPieces(const std::string& text, Out out) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        if (bar > start) out(text.substr(start, bar - start));
        start = bar + 1;
    }
}

long long wholeSeconds(const Poco::Timestamp& since) {
    return static_cast<long long>(since.elapsed() / 1000000);
}

// Whether the path is certainly not there: an error other than "no such item" (a permission
// problem, a dying disk) counts as there, so that nothing is concluded from it.
bool certainlyMissing(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// The folder that holds a database file; empty for a database without a file.
std::string folderOfFile(const std::string& file) {
    if (file.empty() || file == ":memory:" || file.compare(0, 5, "file:") == 0) return std::string();
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The scan yields to everything else; a thread of its own, so no pool thread keeps the priority.
void lowerThreadPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19); }

}  // namespace

FolderCacheActivity::FolderCacheActivity(const std::string& localRoot, const KwSyncDBPtr& syncDB,
                                         const KwActivityDBPtr& activityDB, const std::string& localPeer,
                                         const std::string& friendlyName,
                                         const Nimbrel::SAXRecordList& configRows,
                                         const std::string& remoteRoot)
    : m_activity(this, &FolderCacheActivity::run),
      m_localRoot(localRoot),
      m_remoteRoot(remoteRoot),
      m_syncDB(syncDB),
      m_activityDB(activityDB),
      m_localPeer(localPeer),
      m_friendlyName(friendlyName),
      m_configRows(configRows),
      m_scanStop(0),
      m_rescanNeeded(false),
      m_ignoredCount(0),
      m_ignoredSize(0),
      m_skipNewFolders(false),
      m_checkDotDot(false),
      m_wake(Poco::Event::EVENT_MANUALRESET),
      m_lowPriority(true),
      m_runEnded(false),
      m_log(Poco::Logger::get("FolderCacheActivity")) {
    // A trailing separator would double the one every path below it adds.
    while (m_localRoot.size() > 1 && m_localRoot.back() == '/') m_localRoot.pop_back();
}

FolderCacheActivity::~FolderCacheActivity() {
    // The scanner and everything else go only once the run has let go of them.
    requestStop();
    m_activity.wait();
    m_scanner.reset();
}

void FolderCacheActivity::requestStop() {
    // The stopped flag first: a scanner that sees its stop byte returns with a partial tree, and
    // the run must then already find itself stopped rather than compare that tree with the
    // records.
    m_activity.stop();
    __atomic_exchange_n(&m_scanStop, 1, __ATOMIC_SEQ_CST);
    m_wake.set();
}

void FolderCacheActivity::start() {
    __atomic_exchange_n(&m_scanStop, 0, __ATOMIC_SEQ_CST);
    m_wake.reset();
    m_activity.start();
}

void FolderCacheActivity::stop() {
    requestStop();
    m_log.information("FolderCacheActivity stopped due to KwWorker shutdown");
}

void FolderCacheActivity::getFileSendList(KwSyncRecordList& out) const {
    out.insert(out.end(), m_fileSendList.begin(), m_fileSendList.end());
}

void FolderCacheActivity::getFolderPaths(std::string& localPath, std::string& serverPath) const {
    localPath = m_localRoot;
    serverPath = m_remoteRoot;
}

void FolderCacheActivity::readSettings() {
    const Nimbrel::SAXRecord settings = m_configRows.empty() ? Nimbrel::SAXRecord() : m_configRows[0];
    auto value = [&](const char* key) { return Nimbrel::recordValue(settings, key); };

    m_uploadRestrictions = Poco::toLower(value("uploadrestrictions"));
    m_bannedExtensions.clear();
    splitPieces(m_uploadRestrictions, [&](const std::string& p) { m_bannedExtensions.push_back(p); });
    m_uploadRestrictionsFilename = Poco::toLower(value("uploadrestrictionsfilename"));
    m_restrictedNames.clear();
    splitPieces(m_uploadRestrictionsFilename, [&](const std::string& p) { m_restrictedNames.insert(p); });
    m_allowedFiles.clear();
    if (Nimbrel::hasField(settings, "allowedfilelist")) {
        m_allowedFileList = value("allowedfilelist");
        splitPieces(m_allowedFileList, [&](const std::string& p) { m_allowedFiles.insert(p); });
    }
    m_skipRegex = value("skipregex");
    m_skipInUseCheck = value("skipinusecheck");
    m_disableDotDot = value("disabledotdot");
    m_checkDotDot = m_disableDotDot == "1";
    m_skipNewFolders = value("skipnewfolders") == "1";
    m_settings.clear();
    if (settings)
        for (const auto& entry : *settings) m_settings.insert(entry);
}

void FolderCacheActivity::run() {
    m_ignoredCount = 0;
    m_ignoredSize = 0;
    m_rootHold = RootHold::NONE;
    m_guardDecided = false;
    m_heldParts.clear();
    m_movedAway.clear();
    readSettings();
    if (!m_lowPriority) {
        scan();
        return;
    }
    std::unique_ptr<std::thread> body;
    try {
        body.reset(new std::thread([this] {
            lowerThreadPriority();
            scan();
        }));
    } catch (const std::system_error&) {
        // No thread to spare: scan at the pool thread's priority rather than not at all.
        scan();
        return;
    }
    body->join();
}

void FolderCacheActivity::scan() {
    try {
        m_activityDB->deleteActivitiesOfType(ACTIVITY_SKIPPED);
        m_syncFolderNames.clear();
        m_syncDB->getSyncFolders(m_syncFolderNames);

        if (certainlyMissing(m_localRoot)) {
            // An unmounted disk or a folder moved away: its records stay, or its return would
            // make every file new. Only the user removing the sync folder forgets them.
            m_log.warning("Mw: Top Level Path doesn't exist: " + m_localRoot +
                          " Keeping its records until it is back");
            m_log.trace("Mw: Top Level Path doesn't exist: Quitting Activity " + m_localRoot);
            return;
        }

        if (m_startDelay > 0) {
            if (m_sleep)
                m_sleep(m_startDelay);
            else
                m_wake.tryWait(m_startDelay);
        }
        Poco::Timestamp started;

        postGuiEvent(GUI_TASK_BEGIN, N_("Scanning Directories"), 100);
        std::string kind = "single";
        if (!m_configRows.empty() && Nimbrel::hasField(m_configRows[0], "kwscantype"))
            kind = Nimbrel::recordValue(m_configRows[0], "kwscantype");
        m_scanner.reset(KwMemoryFSCacheInterface::create(kind == "multi"
                                                             ? KwMemoryFSCacheInterface::MULTI_THREADED
                                                             : KwMemoryFSCacheInterface::SINGLE_THREADED,
                                                         &m_scanStop));
        if (m_quietPeriod >= 0)
            if (auto* threaded = dynamic_cast<KwMemoryFSCacheMT*>(m_scanner.get()))
                threaded->setQuietPeriod(m_quietPeriod);
        m_scanner->setExcludedFolders(dataFolders());
        prepareGuardParts();
        if (m_stageHook) m_stageHook(Stage::LOOKED);
        m_scanner->initFromPath(m_localRoot, m_configRows, m_checkDotDot);
        postGuiEvent(GUI_TASK_IDLE, "Scanning Directories", 100);

        if (isStopped()) {
            m_log.trace("Mw: Quitting Activity ");
            return;
        }
        const std::size_t folders = m_scanner->getDirectoryMap().size();
        const Poco::UInt64 files = m_scanner->getFileCount();
        m_log.trace("MwA: Scan complete   ... " + std::to_string(folders) + " folders " +
                    std::to_string(files) + " files. Took " + std::to_string(wholeSeconds(started)) +
                    " secs");
        const bool bare = folders < 2 && files == 0;
        auto quitBare = [this] {
            m_log.trace(
                "Mw: Path scan contains no folder entries, something is not right, maybe path scan failed "
                "Quitting Activity " +
                m_localRoot);
            postGuiEvent(
                GUI_LOG_MESSAGE,
                "Path " + m_localRoot + " is not accessible. Please fix the same for Sync app to work", 0);
        };
        // A bare folder that had items (an empty mount point, its disk gone) is still checked by
        // the guard, so that its hold is asked about and can be confirmed; nothing else of such a
        // check is sent.
        std::int64_t storedSize = 0, storedFiles = 0;
        if (bare) m_syncDB->getStatsForPath(m_remoteRoot, storedSize, storedFiles);
        if (bare && storedFiles == 0) {
            quitBare();
            return;
        }
        const bool confirmedBare = bare && replacementConfirmed(*m_syncDB, m_remoteRoot);

        walk();
        if (m_runEnded) return;
        if (m_stageHook) m_stageHook(Stage::READ);
        checkRootHold();
        if (bare && m_rootHold == RootHold::NONE && !confirmedBare) {
            m_fileSendList.clear();
            quitBare();
            return;
        }

        const std::vector<std::string>& badNames = m_scanner->getBadNameList();
        for (const std::string& path : badNames) {
            addSkipEntry(SkipFileBadCharsErrorCode().getErrorText() + " ", path);
            struct stat st;
            countIgnored(::lstat(path.c_str(), &st) == 0 ? static_cast<Poco::UInt64>(st.st_size) : 0);
        }

        if (Brisel::Util::isUncPath(m_localRoot) && !m_fileSendList.empty()) {
            m_log.trace("MwA: Checking if UNC path " + m_localRoot + " exists..");
            if (certainlyMissing(m_localRoot)) {
                m_fileSendList.clear();
                m_log.trace(
                    "MwA: m_fileSendList cleared because we could not find the UNC path. Quitting Activity!");
                postGuiEvent(
                    GUI_LOG_MESSAGE,
                    "Path " + m_localRoot + " is not accessible. Please fix the same for Sync app to work",
                    0);
                return;
            }
        }

        m_syncDB->setIgnoredFileCount(m_ignoredCount);
        m_syncDB->setIgnoredFileSize(m_ignoredSize);
        m_log.trace("MwA: Dirs: 0 Ignored: " + std::to_string(badNames.size()) + " items" +
                    " Changes: " + std::to_string(m_fileSendList.size()) + " items");
        postGuiEvent(GUI_REFRESH_STATUS, "", 0);
        m_log.trace("MwA: Ending Activity ");
    } catch (Poco::Exception& e) {
        m_log.error(std::string(kRunName) + "Exception caught : " + e.displayText());
    } catch (Brisel::Exception& e) {
        m_log.error(std::string(kRunName) + "Exception caught : " + e.message());
    } catch (...) {
        m_log.error(std::string(kRunName) + "Unknown Exception caught : ");
    }
}

FolderCacheActivity::RootAtStart FolderCacheActivity::readRootAtStart(const CheckedFolder& root,
                                                                      const std::vector<MountEntry>& table) {
    RootAtStart state;
    state.place = root.place();
    if (!state.place.known) return state;
    state.disk = root.disk(table);
    state.marker = readMarker(root);
    return state;
}

void FolderCacheActivity::prepareGuardParts() {
    m_guardParts.clear();
    const std::string prefix = Brisel::Util::withoutTrailingSeparator(m_remoteRoot) + "/";
    for (const auto& [server, kept] : storedMounts(*m_syncDB, m_remoteRoot)) {
        GuardPart part;
        part.relative = server.substr(prefix.size());
        part.local = m_localRoot + "/" + part.relative;
        part.server = server;
        part.storedId = kept.id;
        part.storedDisk = kept.disk;
        m_guardParts.push_back(part);
    }
    for (const std::string& local : mountPointsBelow(m_localRoot)) {
        const std::string relative = local.substr(m_localRoot.size() + 1);
        bool known = false;
        for (const GuardPart& part : m_guardParts) known = known || part.relative == relative;
        if (known || !isMountPoint(local)) continue;
        GuardPart part;
        part.relative = relative;
        part.local = local;
        part.server = prefix + relative;
        m_guardParts.push_back(part);
    }
    m_lookAtStart = lookAtGuard();
}

FolderCacheActivity::GuardLook FolderCacheActivity::lookAtGuard() const {
    GuardLook look;
    // Opened before the mount table is read: the mount each folder lies on is in it. Closed again
    // as the look ends: a look held while the tree is read or the guard decides would keep the
    // disks busy (a user's unmount refused).
    const CheckedFolder root(m_localRoot);
    std::vector<std::unique_ptr<const CheckedFolder>> parts;
    for (const GuardPart& part : m_guardParts)
        parts.push_back(std::make_unique<const CheckedFolder>(part.local));
    const std::vector<MountEntry> table = readMountTable();
    look.root = readRootAtStart(root, table);
    for (const std::string& local : mountPointsBelow(m_localRoot, table))
        look.mountTable += local + " " + std::to_string(mountIdOf(local)) + "\n";
    for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
        PartLook seen;
        const CheckedFolder& folder = *parts[i];
        seen.mounted = isMountPointAt(folder.fd());
        seen.mountId = folder.place().mountId;
        if (seen.mounted) seen.disk = folder.disk(table);
        seen.marker = readMarker(folder);
        seen.empty = Sync::isEmptyFolder(m_guardParts[i].local);  // the guard's rule (lost+found is no content)
        seen.place = folder.place();
        look.parts.push_back(seen);
    }
    return look;
}

bool FolderCacheActivity::GuardLook::sameFolder(const GuardLook& o) const {
    if (!(root == o.root) || mountTable != o.mountTable || parts.size() != o.parts.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].sameMount(o.parts[i])) return false;
    return true;
}

void FolderCacheActivity::checkRootHold() {
    if (isStopped()) return;
    const GuardLook look = lookAtGuard();
    // A guarded folder whose identity file is in place now but was not in the listing read was
    // read without its disk, however alike the two looks are.
    bool readWithoutDisk =
        look.root.marker.state == MarkerRead::VALID && m_listedWithoutMarker.count(std::string());
    for (std::size_t i = 0; i < m_guardParts.size(); ++i)
        if (look.parts[i].marker.state == MarkerRead::VALID && m_listedWithoutMarker.count(m_guardParts[i].relative))
            readWithoutDisk = true;
    // Part of what this scan saw lies in one folder and part in the other: nothing of it holds,
    // and nothing more is written or kept. The folder is checked again at once; a hold it had stays
    // until that check decides.
    auto replacedWhileChecked = [this] {
        m_log.warning("Sync folder " + m_localRoot +
                      " was replaced while it was checked (a disk mounted or unmounted): nothing of this "
                      "check is sent; the folder is checked again");
        m_fileSendList.clear();
        m_rescanNeeded = true;
        m_rootHold = RootHold::CHANGED_DURING_SCAN;
        m_heldParts.clear();
        m_movedAway.clear();
        m_guardDecided = false;
    };
    if (!look.sameFolder(m_lookAtStart) || readWithoutDisk) {
        replacedWhileChecked();
        return;
    }
    auto under = [](const std::string& path, const std::string& folder) {
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '/';
    };
    // A kept mount point that is not in its place may have moved with a renamed folder above it:
    // where its disk is found with its own marker, that new mount point is the kept one; one kept
    // without a marker is found by its mount, at its moved path with the same source.
    std::vector<std::size_t> movedTo(m_guardParts.size(), m_guardParts.size());
    std::vector<std::size_t> movedFrom(m_guardParts.size(), m_guardParts.size());
    {
        std::vector<std::string> keptPoints, keptRelatives;
        for (const GuardPart& part : m_guardParts)
            if (!part.storedId.empty() || !part.storedDisk.empty()) {
                keptPoints.push_back(part.local);
                keptRelatives.push_back(part.relative);
            }
        const std::vector<MountEntry> table = readMountTable();
        std::string rootReal;
        if (char* resolved = ::realpath(m_localRoot.c_str(), nullptr)) {
            rootReal = resolved;
            std::free(resolved);
        }
        for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
            const GuardPart& part = m_guardParts[i];
            if (look.parts[i].mounted || (part.storedId.empty() && part.storedDisk.empty())) continue;
            std::string moved;
            if (!part.storedId.empty()) {
                moved = movedMountPoint(m_localRoot, keptPoints, StoredMount{part.storedId, part.storedDisk},
                                        table);
            } else if (!rootReal.empty()) {
                struct stat st;
                const bool gone =
                    ::lstat(part.local.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
                const std::string relative = movedMountByTable(rootReal, part.relative, part.storedDisk, gone,
                                                               keptRelatives, table, diskIdentity);
                if (!relative.empty()) moved = m_localRoot + "/" + relative;
            }
            for (std::size_t j = 0; j < m_guardParts.size() && !moved.empty(); ++j)
                if (m_guardParts[j].local == moved && movedFrom[j] == m_guardParts.size() && look.parts[j].mounted) {
                    movedTo[i] = j;
                    movedFrom[j] = i;
                    break;
                }
        }
    }
    // A bound file is what is stored of its mount point, as loadCache counts it.
    auto inPart = [&](const std::string& path, bool file, std::size_t i) {
        return under(path, m_guardParts[i].relative) || (file && path == m_guardParts[i].relative);
    };
    // The disks that changed since the folder synced: nothing on them counts as moved. The folder
    // on another file system than the one kept for it (a disk mounted in its place, or unmounted
    // from under it, a bind source changed); a mount point inside it holding another one than the
    // one kept; a disk newly mounted on a folder below which items are stored.
    auto otherDisk = [](const std::string& kept, const FolderDisk& now) {
        if (kept.empty() || !now.known) return false;
        const DiskMatch match = compareDisks(kept, now.identity);
        return match == DiskMatch::OTHER || match == DiskMatch::UUID_UNREAD;
    };
    const StoredDisk rootDisk = storedRootDisk(*m_syncDB, m_remoteRoot);
    const bool rootDiskChanged =
        rootDisk.stored && look.root.disk.known &&
        (rootDisk.mountPoint != look.root.disk.mountPoint || otherDisk(rootDisk.identity, look.root.disk));
    std::vector<bool> diskChanged(m_guardParts.size(), false);
    for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
        if (!look.parts[i].mounted) continue;
        const GuardPart& kept =
            movedFrom[i] < m_guardParts.size() ? m_guardParts[movedFrom[i]] : m_guardParts[i];
        diskChanged[i] = kept.storedId.empty() && kept.storedDisk.empty()
                             ? m_guardParts[i].storedItems > 0
                             : otherDisk(kept.storedDisk, look.parts[i].disk);
    }
    // The mount an item lies on: the innermost mount point in the folder that is mounted now (a
    // kept one at the place it moved to with its folder), else the root's; kNoMoves on a disk that
    // changed.
    auto mountOf = [&](const std::string& path, bool file) {
        std::size_t mount = m_guardParts.size(), depth = 0;
        for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
            const std::size_t at = look.parts[i].mounted ? i : movedTo[i];
            if (at < m_guardParts.size() && m_guardParts[i].relative.size() > depth && inPart(path, file, i)) {
                mount = at;
                depth = m_guardParts[i].relative.size();
            }
        }
        if (rootDiskChanged || (mount < m_guardParts.size() && diskChanged[mount])) return kNoMoves;
        return mount;
    };
    const std::unordered_set<const KwSyncRecord*> moved = movedWithinFolder(mountOf);
    for (const KwSyncRecord* record : moved) m_movedAway.insert(record->id);
    Poco::Int64 vanished = 0;
    std::vector<Poco::Int64> partVanished(m_guardParts.size(), 0), partMoved(m_guardParts.size(), 0);
    for (const KwSyncRecordPtr& record : m_fileSendList) {
        if (record->deleted != 1) continue;
        ++vanished;
        const bool found = moved.count(record.get()) > 0;
        const std::string path = record->getLocalFullPath();
        for (std::size_t i = 0; i < m_guardParts.size(); ++i)
            if (inPart(path, record->getType() == KwSyncRecord::TYPE_FILE, i)) {
                ++partVanished[i];
                if (found) ++partMoved[i];
            }
    }
    const Poco::Int64 movedItems = static_cast<Poco::Int64>(moved.size());
    if (movedItems > 0)
        m_log.debug("Sync folder " + m_localRoot + ": " + std::to_string(movedItems) + " of its " +
                    std::to_string(vanished) + " missing items are found elsewhere in it (moved, not gone)");

    GuardFacts root;
    root.storedId = storedRootId(*m_syncDB, m_remoteRoot);
    root.idStored = !root.storedId.empty();
    setMarkerFacts(root, look.root.marker);
    root.markerTakenElsewhere =
        root.markerPresent && idStoredElsewhere(*m_syncDB, root.markerId, m_remoteRoot);
    root.storedIdShared = root.idStored && idStoredElsewhere(*m_syncDB, root.storedId, m_remoteRoot);
    root.storedItems = m_storedItems;
    root.vanishedItems = vanished;
    root.movedItems = movedItems;
    root.approvalPct = m_approvalShare;
    root.confirmed = replacementConfirmed(*m_syncDB, m_remoteRoot);
    setDiskFacts(root, rootDisk, look.root.disk);
    const GuardDecision rootDecision = decideGuard(root);

    std::vector<GuardFacts> partFacts;
    std::vector<GuardDecision> partDecisions;
    for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
        const GuardPart& part = m_guardParts[i];
        // Where a kept mount point has moved to is known as it was kept.
        const GuardPart& kept = movedFrom[i] < m_guardParts.size() ? m_guardParts[movedFrom[i]] : part;
        GuardFacts facts;
        facts.storedId = kept.storedId;
        facts.idStored = !kept.storedId.empty();
        facts.mountPoint = true;
        facts.fileNow = !isDirectoryPath(part.local);
        facts.foundElsewhere = movedTo[i] < m_guardParts.size();
        facts.mountedNow = look.parts[i].mounted;
        setMarkerFacts(facts, look.parts[i].marker);
        facts.markerTakenElsewhere =
            facts.markerPresent && idStoredElsewhere(*m_syncDB, facts.markerId, part.server);
        facts.storedIdShared = facts.idStored && idStoredElsewhere(*m_syncDB, facts.storedId, part.server);
        facts.emptyNow = look.parts[i].empty;
        facts.storedItems = part.storedItems;
        facts.vanishedItems = partVanished[i];
        facts.movedItems = partMoved[i];
        facts.approvalPct = m_approvalShare;
        facts.confirmed = replacementConfirmed(*m_syncDB, part.server);
        setDiskFacts(facts, StoredDisk{!kept.storedDisk.empty(), false, kept.storedDisk}, look.parts[i].disk);
        partFacts.push_back(facts);
        // A new mount point unmounted again before this look: nothing to guard or write yet.
        if (!facts.idStored && !facts.diskStored && !facts.mountedNow) {
            partDecisions.push_back(GuardDecision());
            continue;
        }
        partDecisions.push_back(decideGuard(facts));
    }
    m_guardDecided = true;

    if (look.root.marker.state == MarkerRead::NO_ID) m_log.warning(markerWithoutIdMessage(m_localRoot));
    for (std::size_t i = 0; i < m_guardParts.size(); ++i)
        if (look.parts[i].marker.state == MarkerRead::NO_ID) m_log.warning(markerWithoutIdMessage(m_guardParts[i].local));
    // Held when any part is: until a held mount point inside the folder is back, the folder's
    // changes wait as a whole.
    if (rootDecision.hold != RootHold::NONE) {
        m_rootHold = rootDecision.hold;
        m_heldParts.push_back(m_remoteRoot);
        m_log.warning(rootHoldMessage(rootDecision.hold, m_localRoot, "",
                                      holdDetail(rootDecision.hold, root, look.root.marker)) +
                      " Missing: " + std::to_string(vanished - movedItems) + " of " + std::to_string(m_storedItems) +
                      " items");
    }
    for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
        if (partDecisions[i].hold == RootHold::NONE) continue;
        if (m_rootHold == RootHold::NONE) m_rootHold = partDecisions[i].hold;
        m_heldParts.push_back(m_guardParts[i].server);
        m_log.warning(rootHoldMessage(partDecisions[i].hold, m_localRoot, m_guardParts[i].local,
                                      holdDetail(partDecisions[i].hold, partFacts[i], look.parts[i].marker)) +
                      " Missing: " + std::to_string(partVanished[i] - partMoved[i]) + " of " +
                      std::to_string(m_guardParts[i].storedItems) + " items");
    }
    if (m_rootHold != RootHold::NONE) return;
    if (m_stageHook) m_stageHook(Stage::DECIDED);
    // The files found in place are the folder's own: what is kept of them tells them from
    // look-alikes from now on. Every other stored file without a row gets one that tells nothing,
    // so that the next check finds one for each. With nothing to take, add or drop (a conflict
    // left standing) nothing is written.
    if (m_noteIdentities) {
        std::vector<Poco::UUID> untold;
        std::vector<std::string> seen;
        for (const auto& [id, kept] : m_identitiesSeen) seen.push_back(id);
        std::sort(seen.begin(), seen.end());
        for (const Poco::UUID& id : m_withoutRow)
            if (!std::binary_search(seen.begin(), seen.end(), id.toString())) untold.push_back(id);
        m_syncDB->keepFileIdentities(m_remoteRoot, m_identitiesSeen, untold, m_staleIdentities);
    }
    // Records an older version wrote are told by their files' birth times only while one of them
    // is missing: with none missing, each file in place has its identity kept now.
    if (m_olderRecords != 0 && vanished == 0) m_syncDB->forgetOlderRecords(m_remoteRoot);

    // What is written and kept goes to the folders this look opened and decided on, and only while
    // their paths still lead to them: a disk unmounted since leaves the bare folder below it, which
    // must neither take an identity file nor have one kept for it. Each is opened again where the
    // look found it, and held only while it is written.
    bool leftItsPath = false;
    auto stillThere = [&](const std::string& path, const FolderPlace& checked) {
        leftItsPath = leftItsPath || !CheckedFolder(path, checked).stillAtPath();
        return !leftItsPath;
    };
    auto place = [&](const std::string& path, const FolderPlace& checked, const GuardFacts& facts,
                     const GuardDecision& decision, std::string& id) {
        id = decision.adoptFound ? facts.markerId : newFolderId();
        if (decision.adoptFound) return stillThere(path, checked);
        const CheckedFolder folder(path, checked);
        std::string error;
        const MarkerWrite written = writeFolderMarker(folder, id, error);
        if (written == MarkerWrite::WRITTEN) {
            m_log.information("Sync folder " + m_localRoot + ": wrote the identity file " + folder.path() + "/" +
                              kFolderMarkerName);
            return true;
        }
        if (written == MarkerWrite::MOVED) {
            leftItsPath = true;
            return false;
        }
        // A read-only disk refuses it at every check: said once for each mount of it.
        const std::string text =
            "The identity file " + folder.path() + "/" + kFolderMarkerName + " cannot be written (" + error +
            (!facts.diskKnown               ? "): the folder cannot be told from a disk put in its place"
             : folder.path() == m_localRoot ? "): the folder is guarded by its disk instead"
                                            : "): the folder is guarded by its mount instead");
        if (firstMarkerRefusalOnMount(folder.path()))
            m_log.error(text);
        else
            m_log.debug(text);
        return false;
    };
    std::string id;
    if (rootDecision.storeDisk && stillThere(m_localRoot, look.root.place))
        storeRootDisk(*m_syncDB, m_remoteRoot, look.root.disk);
    if (leftItsPath) return replacedWhileChecked();
    const DiskMatch rootMatch =
        rootDecision.storeDisk && root.diskStored && !root.confirmed ? compareDisks(root.storedDisk, root.diskNow)
                                                                     : DiskMatch::SAME;
    if (rootMatch == DiskMatch::UUID_READ_NOW)
        m_log.information("The UUID of the disk of sync folder " + m_localRoot + " is read now and kept");
    else if (rootMatch != DiskMatch::SAME)
        m_log.warning("Sync folder " + m_localRoot +
                      (root.storedMountPoint
                           ? std::string(" is bound from a folder renamed on its disk, its identity file in it: it "
                                         "syncs from that folder now")
                           : std::string(" has moved onto the disk mounted in its place, its identity file with it: "
                                         "it syncs from that disk now")));
    if (rootDecision.writeMarker && look.root.place.known &&
        place(m_localRoot, look.root.place, root, rootDecision, id)) {
        storeRootId(*m_syncDB, m_remoteRoot, id);
        if (root.confirmed) {
            clearConfirmation(*m_syncDB, m_remoteRoot);
            m_log.warning("Sync folder " + m_localRoot + " was confirmed as replaced: it syncs as this folder now");
        }
    } else if (leftItsPath) {
        return replacedWhileChecked();
    } else if (rootDecision.writeMarker && root.confirmed && rootDecision.storeDisk) {
        // A confirmed folder that cannot take a marker is guarded by its disk from now on.
        clearConfirmation(*m_syncDB, m_remoteRoot);
    }
    for (std::size_t i = 0; i < m_guardParts.size(); ++i) {
        const GuardPart& part = m_guardParts[i];
        if (partDecisions[i].follow) {
            const GuardPart& movedPart = m_guardParts[movedTo[i]];
            if (!stillThere(movedPart.local, look.parts[movedTo[i]].place)) return replacedWhileChecked();
            // What else is kept for the mount point (a write pending into a bound file) goes first:
            // until the guard's rows move too, the folder stays held and nothing looks for it.
            if (m_mountMoved && !m_mountMoved(m_remoteRoot, part.relative, movedPart.relative)) {
                m_log.warning("The disk mounted at " + part.local + " moved with its folder to " +
                              movedPart.local +
                              ", but what is kept for it cannot be moved there yet: the folder is held and "
                              "checked again");
                m_fileSendList.clear();
                m_movedAway.clear();
                m_rescanNeeded = true;
                m_rootHold = RootHold::MOUNT_GONE;
                m_heldParts.push_back(part.server);
                return;
            }
            if (!part.storedId.empty()) storeMountId(*m_syncDB, movedPart.server, part.storedId);
            storeMountDisk(*m_syncDB, movedPart.server, look.parts[movedTo[i]].disk.identity);
            forgetMountId(*m_syncDB, part.server);
            m_log.information("The disk mounted at " + part.local + " moved with its folder to " + movedPart.local +
                              ": it is guarded there");
            continue;
        }
        if (partDecisions[i].forget) {
            forgetMountId(*m_syncDB, part.server);
            if (partFacts[i].confirmed) {
                clearConfirmation(*m_syncDB, part.server);
                m_log.warning("The disk mounted at " + part.local + " was confirmed as gone: it is no longer guarded");
            } else {
                m_log.information("The disk mounted at " + part.local +
                                  " is gone with nothing stored below it: it is no longer guarded");
            }
            continue;
        }
        if (partDecisions[i].storeDisk) {
            if (!stillThere(part.local, look.parts[i].place)) return replacedWhileChecked();
            storeMountDisk(*m_syncDB, part.server, look.parts[i].disk.identity);
        }
        if (partDecisions[i].storeDisk && partFacts[i].diskStored &&
            compareDisks(partFacts[i].storedDisk, partFacts[i].diskNow) == DiskMatch::UUID_READ_NOW)
            m_log.information("The UUID of the disk mounted at " + part.local + " is read now and kept");
        if (partDecisions[i].writeMarker &&
            place(part.local, look.parts[i].place, partFacts[i], partDecisions[i], id)) {
            storeMountId(*m_syncDB, part.server, id);
            if (partFacts[i].confirmed) clearConfirmation(*m_syncDB, part.server);
        } else if (leftItsPath) {
            return replacedWhileChecked();
        } else if (partDecisions[i].writeMarker && partFacts[i].confirmed && partDecisions[i].storeDisk) {
            clearConfirmation(*m_syncDB, part.server);
        }
    }
}

std::vector<std::string> FolderCacheActivity::dataFolders() const {
    std::vector<std::string> folders;
    for (const std::string& file : {m_syncDB ? m_syncDB->filePath() : std::string(),
                                    m_activityDB ? m_activityDB->filePath() : std::string()}) {
        const std::string folder = folderOfFile(file);
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

void FolderCacheActivity::walk() {
    Poco::Timestamp started;
    // What the last check read for its pass's save is that pass's alone.
    m_syncDB->forgetContentsRead(m_remoteRoot);
    m_log.trace("MwA: Starting to load from DB");
    DataSync::DataSyncStorePtr store(new DataSync::DataSyncStore());
    if (!m_syncDB->loadDataStore(m_remoteRoot, m_localPeer, *store)) {
        // Records that cannot be read are not "no records": every file would look new and be
        // sent over the server's copy. Nothing is concluded from this scan.
        m_log.error("MwA: The stored records of " + m_remoteRoot + " cannot be read; nothing is sent");
        m_runEnded = true;
        return;
    }
    if (isStopped()) {
        m_log.trace("Mw: Quitting Activity ");
        m_runEnded = true;  // nothing found yet: end the run here
        return;
    }
    m_log.trace("MwA: DB Store Load complete. Took " + std::to_string(wholeSeconds(started)) + " secs");
    started.update();
    loadCache(store);
    m_log.trace("MwA: LoadCache complete. Took " + std::to_string(wholeSeconds(started)) + " secs");
    std::int64_t untoldIdentities = 0;
    const std::int64_t keptIdentities = m_syncDB->countFileIdentities(m_remoteRoot, untoldIdentities);
    m_noteIdentities = keptIdentities >= 0 && (keptIdentities != m_storedFiles || untoldIdentities > 0);
    m_withoutIdentity.clear();
    m_withoutRow.clear();
    m_staleIdentities.clear();
    m_identitiesSeen.clear();
    if (m_noteIdentities && keptIdentities == m_storedFiles) {
        // A row for each stored file, some telling nothing (their files were not there as
        // recorded when they were written: a conflict left standing keeps one for as long as it
        // stands, which may be months). Those alone wait to be taken once their files are seen in
        // place; they are read through their own index, and the folder's other rows not at all.
        m_withoutIdentity = m_syncDB->untoldFileIdentityIds(m_remoteRoot);
    } else if (m_noteIdentities) {
        // Both in id order: the records as the store holds them, the rows as read. A row that
        // tells nothing (its file was not there as recorded when it was written) is taken anew
        // once the file is seen in place.
        std::vector<Poco::UUID> untold;
        const std::vector<Poco::UUID> kept = m_syncDB->fileIdentityIds(m_remoteRoot, untold);
        auto row = kept.begin();
        for (const auto& entry : store->records()) {
            const DataSync::DataSyncRecord& record = *entry.second;
            const auto* file = dynamic_cast<const KwSyncRecord*>(&record);
            if (!file || file->deleted == 1 || file->getType() != KwSyncRecord::TYPE_FILE) continue;
            for (; row != kept.end() && *row < entry.first; ++row) m_staleIdentities.push_back(*row);
            if (row != kept.end() && *row == entry.first) {
                ++row;
                if (std::binary_search(untold.begin(), untold.end(), entry.first))
                    m_withoutIdentity.push_back(entry.first);
            } else {
                m_withoutIdentity.push_back(entry.first);
                m_withoutRow.push_back(entry.first);
            }
        }
        m_staleIdentities.insert(m_staleIdentities.end(), row, kept.end());
    }
    m_olderRecords = m_syncDB->olderRecordsWritten(m_remoteRoot);
    m_replacingFolders.clear();

    DirectoryMap& map = m_scanner->getDirectoryMap();
    postGuiEvent(GUI_TASK_BEGIN, N_("Checking for Changes"), static_cast<int>(map.size()));
    m_skippedFolders.clear();
    m_unlistedFolders.clear();
    if (!m_skipRegex.empty())
        m_skipPattern.reset(new Poco::RegularExpression(
            m_skipRegex, Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));

    Poco::UInt64 count = 0;
    m_listedWithoutMarker.clear();
    std::set<std::string> guarded{std::string()};
    for (const GuardPart& part : m_guardParts) guarded.insert(part.relative);
    for (auto& entry : map) {
        ++count;
        const KwChildren& folder = *entry.second;
        const DirWorkItem& item = folder.item;
        if (!folder.listFailed && guarded.count(item.relativePath) && !folder.children.count(kFolderMarkerName))
            m_listedWithoutMarker.insert(item.relativePath);
        if (isStopped()) {
            m_log.trace("Mw: Quitting Activity ");
            break;
        }
        if (insideSkippedFolder(item.relativePath, m_skippedFolders)) continue;
        if (hasFolderMarkerPart(item.relativePath)) {
            // The name of the program's identity files is never synced, in any form or depth.
            m_skippedFolders.insert(item.relativePath);
            continue;
        }
        if (m_skipPattern) {
            Poco::RegularExpression::Match match;
            if (m_skipPattern->match(item.name(), 0, match) > 0) {
                m_log.trace("MwA: Skipping Matched SKIP Regex for Directory: " + item.relativePath);
                continue;
            }
        }
        if (m_skipNewFolders && item.name() == "New folder" && isEmptyFolder(item.fullPath)) {
            m_log.trace("MwA: -- Skipping WINDOWS New folder being created at : " + item.relativePath);
            continue;
        }
        if (count % 100 == 0)
            m_log.trace("MwA: Processing children for " + std::to_string(count) + " folder(s)");
        if (count % 10 == 0) postGuiEvent(GUI_TASK_PROGRESS, "", static_cast<int>(count));

        if (!item.relativePath.empty()) {
            KwSyncRecordPtr own = findRecord(store, item.relativePath);
            if (!own) {
                if (!addNewFolder(store, folder)) continue;
            } else if (isLive(*own) && own->getType() != KwSyncRecord::TYPE_FOLDER) {
                // Stored as a file: the folder waits until the file's deletion has been sent
                // (its parent's entries do that), never filling in a file's place on the server.
                m_log.trace("MwA: Folder stored as a file, waiting for its deletion: " + item.relativePath);
                m_skippedFolders.insert(item.relativePath);
                continue;
            }
        }
        processChildren(store, folder);
        if (folder.listFailed) {
            m_unlistedFolders.insert(item.relativePath);
            m_log.warning("MwA: Folder could not be listed, nothing below it is taken as deleted: " +
                          item.fullPath);
            continue;
        }
        if (insideSkippedFolder(item.relativePath, m_unlistedFolders)) continue;
        if (!markDeletions(store, folder)) {
            m_runEnded = true;
            return;
        }
    }
    postGuiEvent(GUI_TASK_IDLE, "Checking for Changes", static_cast<int>(map.size()));

    for (const auto& changed : store->changedRecords()) {
        KwSyncRecordPtr record = boost::dynamic_pointer_cast<KwSyncRecord>(changed.second);
        if (record) m_fileSendList.push_back(record);
    }
    if (m_log.debug())
        m_log.debug(std::string(kRunName) +
                    " Size of m_fileSendList = " + std::to_string(m_fileSendList.size()));

    if (!m_configRows.empty() && Nimbrel::recordValue(m_configRows[0], "usenewrenamelogic") == "1")
        pairFolderRenames();
}

bool FolderCacheActivity::insideSkippedFolder(const std::string& relativePath,
                                              const std::set<std::string>& folders) const {
    if (folders.empty()) return false;
    std::string path = relativePath;
    for (;;) {
        if (folders.count(path)) return true;
        auto slash = path.rfind('/');
        if (slash == std::string::npos) return !path.empty() && folders.count(std::string());
        path.erase(slash);
    }
}

void FolderCacheActivity::loadCache(const DataSync::DataSyncStorePtr& store) {
    Poco::Logger& log = Poco::Logger::get("LoadCache");
    m_records.clear();
    m_normalisedNames.clear();
    m_storedItems = 0;
    m_storedFiles = 0;
    for (GuardPart& part : m_guardParts) part.storedItems = 0;
    for (const auto& entry : store->records()) {
        if (isStopped()) {
            log.trace("Exiting from Brisel::Sync::FolderCacheActivity::loadCache");
            return;
        }
        KwSyncRecordPtr record = boost::dynamic_pointer_cast<KwSyncRecord>(entry.second);
        // Counted as the database keeps identities for them (KwSyncDB::saveDataStore).
        if (record && record->deleted != 1 && record->getType() == KwSyncRecord::TYPE_FILE) ++m_storedFiles;
        if (!record || record->getFlags() == "SKIP") continue;
        if (isLive(*record) && Brisel::Util::toForwardSlashes(record->getFullPath()) != m_remoteRoot) {
            ++m_storedItems;
            if (!m_guardParts.empty()) {
                const std::string path = record->getLocalFullPath();
                for (GuardPart& part : m_guardParts)
                    if ((path.size() > part.relative.size() && path[part.relative.size()] == '/' &&
                         path.compare(0, part.relative.size(), part.relative) == 0) ||
                        // A file bound in the folder is what is stored of its mount point.
                        (path == part.relative && record->getType() == KwSyncRecord::TYPE_FILE))
                        ++part.storedItems;
            }
        }
        // A path can hold the tombstone of an item that was there before as well as the item
        // there now: the live one is what the disk is compared with (RecordIndex::find).
        m_records.load(record);
    }
    m_records.finishLoading();
}

KwSyncRecordPtr FolderCacheActivity::findRecord(const DataSync::DataSyncStorePtr& /*store*/,
                                                const std::string& path) const {
    return m_records.find(path);
}

void FolderCacheActivity::getChildRecords(const DataSync::DataSyncStorePtr& /*store*/,
                                          const std::string& parent, KwSyncRecordList& out) const {
    m_records.forEachIn(parent, [&](const KwSyncRecordPtr& record) {
        if (record->deleted != 1 && record->getLocalParent() == parent) out.push_back(record);
    });
}

void FolderCacheActivity::indexAddedRecord(const KwSyncRecordPtr& record) {
    m_records.add(record);
    auto names = m_normalisedNames.find(record->getLocalParent());
    if (names != m_normalisedNames.end()) names->second.insert(Brisel::Util::nfcOrSelf(record->getName()));
}

void FolderCacheActivity::replaceInIndexes(const KwSyncRecordPtr& record) { m_records.replace(record); }

bool FolderCacheActivity::addNewFolder(const DataSync::DataSyncStorePtr& store, const KwChildren& folder) {
    const DirWorkItem& item = folder.item;
    const Poco::UUID id = Brisel::Util::uuidFromString(item.relativePath);
    const std::string serverPath = Brisel::Util::joinRemotePath(item.relativePath, m_remoteRoot);
    if (serverPath.empty()) {
        m_log.trace("MwA: Invalid Remote path: " + item.relativePath);
        return false;
    }
    const std::string p = Brisel::Util::withoutTrailingSeparator(serverPath) + "/";
    bool inSyncFolder = false;
    for (const std::string& name : m_syncFolderNames) {
        const std::string prefix = Brisel::Util::withoutTrailingSeparator(name) + "/";
        if (p.compare(0, prefix.size(), prefix) == 0) {
            inSyncFolder = true;
            break;
        }
    }
    if (!inSyncFolder) {
        m_log.trace("MwA: Ignore Path not in sync folder list: " + item.relativePath);
        return false;
    }
    const std::string parentPath = item.parentPath();
    const std::string name = item.name();
    KwSyncRecordPtr parent = findRecord(store, parentPath);
    if (hasNormalizationConflict(store, parentPath, name) && !(parent && parent->getName() == name))
        return false;

    KwSyncRecordPtr record = boost::make_shared<KwSyncRecord>(
        id, KwSyncRecord::TYPE_FOLDER, name, Brisel::Util::joinRemotePath(parentPath, m_remoteRoot),
        serverPath, 0, 0, "", parent ? parent->getFlags() : std::string(), m_friendlyName, "", parentPath,
        item.relativePath);
    if (store->addRecord(record)) indexAddedRecord(record);
    return true;
}

bool FolderCacheActivity::markDeletions(const DataSync::DataSyncStorePtr& store, const KwChildren& folder) {
    KwSyncRecordList records;
    getChildRecords(store, folder.item.relativePath, records);
    // The folder's entries by folded name, made at the first stored item found missing.
    std::unordered_map<std::string, std::vector<std::string>> byFold;
    bool folded = false;
    // A stored live item here whose name differs from `name` only in letter case, on a disk that
    // ignores case (asked once per folder): its relative path, else "".
    auto storedSpellingHere = [&](const KwSyncRecord& missing) -> std::string {
        if (!folded) {
            for (const auto& child : folder.children) {
                const std::string name(child.first);
                byFold[Brisel::Util::caseFold(name)].push_back(name);
            }
            folded = true;
        }
        const auto group = byFold.find(Brisel::Util::caseFold(Brisel::Util::nfcOrSelf(missing.getName())));
        if (group == byFold.end()) return std::string();
        const std::string& W = folder.item.relativePath;
        for (const std::string& name : group->second) {
            const std::string path = W.empty() ? name : W + "/" + name;
            // Stored, not just found by this scan (a name the user gave the item here).
            const KwSyncRecordPtr other = findRecord(store, path);
            if (!other || other->deleted == 1 || other->id == missing.id) continue;
            const KwSyncRecordPtr row = m_syncDB->findRecordById(other->id);
            if (!row || row->deleted == 1 || row->getLocalFullPath() != path) continue;
            auto blind = m_caseBlindFolders.find(folder.item.fullPath);
            if (blind == m_caseBlindFolders.end())
                blind =
                    m_caseBlindFolders.emplace(folder.item.fullPath, folderNameFolding(folder.item.fullPath))
                        .first;
            // One name as this disk folds names: "ß" and "ss" are two on a stick.
            if (blind->second != NameFolding::None &&
                foldName(blind->second, name) == foldName(blind->second, missing.getName()))
                return path;
        }
        return std::string();
    };
    // The folder listed once more (by composed names) at the first stored item the listing
    // missed: that second look serves every item missing from it, as one listing for each cost a
    // folder with many deletions time in proportion to its size for each of them. Nothing when it
    // cannot be listed.
    std::optional<std::unordered_set<std::string>> listedAgain;
    bool lookedAgain = false;
    auto listedNow = [&](const std::string& name, bool& listed) {
        if (!lookedAgain) {
            lookedAgain = true;
            try {
                std::vector<std::string> entries;
                Poco::File(folder.item.fullPath).list(entries);
                listedAgain.emplace();
                for (const std::string& entry : entries) listedAgain->insert(Brisel::Util::nfcOrSelf(entry));
            } catch (...) {
                // A folder that cannot be listed cannot confirm a name.
            }
        }
        listed = listedAgain.has_value();
        return listed && listedAgain->count(Brisel::Util::nfcOrSelf(name)) > 0;
    };
    for (const KwSyncRecordPtr& record : records) {
        if (isStopped()) {
            m_log.trace("Mw: Quitting FolderCacheActivity ");
            return false;
        }
        if (record->getFlags() == "SKIP") continue;
        // Stored before its name was left out (another letter case of the identity file's): left
        // out now, it is no longer this client's to delete on the server.
        if (hasFolderMarkerPart(record->getLocalFullPath())) continue;
        if (Brisel::Util::toForwardSlashes(record->getFullPath()) == m_remoteRoot) {
            m_log.trace("MwA: Skipping RECORD as ROOT PATH: " + record->getFullPath());
            continue;
        }
        if (folder.children.count(record->getName())) continue;
        // The listing said it is gone; look once more by its exact name before telling the
        // server to delete it. A second look that cannot list the folder proves nothing.
        bool listed = true;
        if (listedNow(record->getName(), listed)) {
            m_log.trace("MwA: Direct File Check exists, but not found during File system scan, ignoring : " +
                        record->getName() + " " + record->getLocalFullPath());
            continue;
        }
        if (!listed) {
            m_log.warning("MwA: Folder could not be listed again, nothing in it is taken as deleted: " +
                          folder.item.fullPath);
            continue;
        }
        // On a disk that ignores letter case, a stored name spelt like another stored item that is
        // here is that item's name: it could never be placed here, and is no deletion.
        const std::string spelling = storedSpellingHere(*record);
        if (!spelling.empty()) {
            m_log.information("MwA: Not taken as deleted, on this disk its name is that of " + spelling +
                              ": " + record->getLocalFullPath());
            continue;
        }
        if (record->getType() == KwSyncRecord::TYPE_FILE)
            deleteFileRecord(store, record);
        else if (record->getType() == KwSyncRecord::TYPE_FOLDER)
            deleteFolderRecords(store, record);
    }
    return true;
}

bool FolderCacheActivity::isLiveInStore(const DataSync::DataSyncStorePtr& store, const KwSyncRecord& record) {
    DataSync::DataSyncRecordPtr own = store->findRecord(record.id);
    return own && isLive(*own);
}

void FolderCacheActivity::deleteFileRecord(const DataSync::DataSyncStorePtr& store,
                                           const KwSyncRecordPtr& record) {
    if (!isLiveInStore(store, *record)) return;
    store->deleteRecord(record);
    m_log.trace("MwA: Marking as Deleted : " + record->getLocalFullPath());
}

void FolderCacheActivity::deleteFolderRecords(const DataSync::DataSyncStorePtr& store,
                                              const KwSyncRecordPtr& record) {
    KwSyncRecordList rows;
    m_syncDB->findRecordsByLocalPath(m_remoteRoot, record->getLocalFullPath(), rows);
    if (rows.empty())
        m_log.error("---ERROR: Cannot get ourselves in our children list from DB Records, name mismatch?: " +
                    record->getFullPath() + " Found Size: 0");
    for (const KwSyncRecordPtr& row : rows) {
        // Items the server told us to skip carry a placeholder for their paths, which a local
        // name may equal; they are not below this folder.
        if (row->getFlags() == "SKIP") continue;
        if (hasFolderMarkerPart(row->getLocalFullPath())) continue;  // left out, as in markDeletions
        if (isLiveInStore(store, *row)) {
            store->deleteRecord(row);
            replaceInIndexes(row);
            m_log.trace("MwA: Marking as Deleted : " + row->getLocalFullPath());
        }
    }
}

void FolderCacheActivity::addSkipEntry(const std::string& message, const std::string& path) {
    m_activityDB->addActivity(boost::make_shared<KwActivity>(2, ACTIVITY_SKIPPED, message, path,
                                                             std::string(kLocalFileFriendlyName)));
}

void FolderCacheActivity::countIgnored(Poco::UInt64 size) {
    ++m_ignoredCount;
    m_ignoredSize += size;
}

std::string FolderCacheActivity::diskPathOf(const std::string& relativePath) {
    if (m_folderByRelativePath.empty() && m_scanner) {
        for (const auto& f : m_scanner->getDirectoryMap())
            m_folderByRelativePath.emplace(f.second->item.relativePath, f.second);
    }
    auto folder = m_folderByRelativePath.find(relativePath);
    if (folder != m_folderByRelativePath.end()) return folder->second->item.fullPath;
    const auto slash = relativePath.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
    const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    auto p = m_folderByRelativePath.find(parent);
    if (p == m_folderByRelativePath.end()) return std::string();
    auto e = p->second->children.find(name);
    if (e == p->second->children.end()) return std::string();
    return joinLocal(p->second->item.fullPath, e->second.onDiskName(name));
}

}  // namespace Sync
}  // namespace Brisel
