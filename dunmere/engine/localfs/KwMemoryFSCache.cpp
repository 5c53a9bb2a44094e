/*
 * Walks a folder tree with an explicit stack instead of recursion, so depth costs heap and not
 * call stack. Each work item popped becomes a folder in the directory map, is listed, and has its
 * entries passed through admitEntry, which fills the folder and the bad-name list and says whether
 * to descend; subfolders to enter go back on the stack. A folder not read to its end is marked
 * listFailed, so what is absent from it is unknown rather than deleted. The exclusions must be set
 * before the walk starts.
 */
#include "dunmere/engine/localfs/KwMemoryFSCache.h"

#include <Poco/Logger.h>

#include <boost/make_shared.hpp>
#include <cstring>

#include "dunmere/engine/localfs/KwMemoryFSCacheMT.h"
#include "dunmere/engine/localfs/ScanFs.h"
#include "synccore/GuiBridge.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

KwMemoryFSCacheInterface::~KwMemoryFSCacheInterface() = default;

KwMemoryFSCacheInterface* KwMemoryFSCacheInterface::create(int kind, const char* stopFlag) {
    switch (kind) {
        case SINGLE_THREADED:
            return new KwMemoryFSCache(stopFlag);
        case MULTI_THREADED:
            return new KwMemoryFSCacheMT(stopFlag);
        default:
            return nullptr;
    }
}

KwMemoryFSCache::KwMemoryFSCache(const char* stopFlag)
    : m_fileCount(0), m_checkDotDot(true), m_stopFlag(stopFlag) {}

KwMemoryFSCache::~KwMemoryFSCache() = default;

void KwMemoryFSCache::initFromPath(const std::string& rootPath, const Nimbrel::SAXRecordList& /*settings*/,
                                   bool checkDotDot) {
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity - Single thread");
    log.trace("-- Started Dir Scan for " + rootPath);
    m_checkDotDot = checkDotDot;
    m_directoryMap.clear();
    m_fileCount = 0;
    postGuiEvent(GUI_TASK_BEGIN, N_("Scanning.."), 100);

    std::vector<DirWorkItem> stack;
    stack.emplace_back(std::string(), rootPath);
    int folderCounter = 0;
    Poco::UInt64 pushed = 0;
    DirWorkItem newItem;
    // One for the whole walk: its buffers are reused from folder to folder.
    FolderListing listing;

    while (!stack.empty()) {
        // The flag is looked at on every 101st folder, not on each one. A stop here leaves the
        // folders still on the stack out of the map, so the map then covers only part of the tree.
        if (++folderCounter > 100) {
            if (scanStopRequested(m_stopFlag)) {
                log.trace("Mw: Quitting directory scan");
                return;
            }
            folderCounter = 0;
        }
        KwChildrenPtr folder = boost::make_shared<KwChildren>(std::move(stack.back()));
        stack.pop_back();
        // Refers into the folder, not the stack, so it stays valid when the pushes below make the
        // stack reallocate.
        const DirWorkItem& item = folder->item;
        // In the map before the listing: a folder that cannot be listed is still known, marked
        // so that nothing below it is taken as deleted.
        m_directoryMap.add(folder);

        const bool isRoot = item.relativePath.empty();
        // Only the root is tested here; folders below it are checked against the exclusions in
        // admitEntry, before they can reach the stack.
        if (isRoot && m_excluded.isOneOf(item.fullPath)) {
            folder->listFailed = true;
            log.warning("Not listing the program's own data folder: " + item.fullPath);
            continue;
        }
        // A folder that cannot be opened does not end the walk: the other folders on the stack are
        // still read.
        if (listing.read(item.fullPath, isRoot) != 0) {
            folder->listFailed = true;
            log.trace("Error listing children for Path : " + item.fullPath);
            continue;
        }
        int entryCounter = 0;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            // A second counter, as one huge folder could otherwise delay a stop for long. The
            // first look comes at entry 2001.
            if (++entryCounter > 2000) {
                if (scanStopRequested(m_stopFlag)) {
                    // The rest of this folder was never read: unknown, not gone.
                    folder->listFailed = true;
                    // The entries admitted so far are kept, and the listing is ended as on the
                    // normal path.
                    endListing(*folder, m_badNames);
                    log.trace("Mw: Quitting scan for dir children");
                    return;
                }
                entryCounter = 0;
            }
            bool descend = false;
            Admission a =
                admitEntry(listing.name(i), listing.facts(i), item, m_checkDotDot, m_excluded, *folder,
                           m_badNames, newItem, descend, log, "Brisel::Sync::KwMemoryFSCache::initFromPath");
            if (a == Admission::NotFolder) ++m_fileCount;
            if (descend) {
                ++pushed;
                if (pushed % 100 == 0 && log.trace())
                    log.trace("... MwA Processed: " + std::to_string(pushed) + " entering " +
                              newItem.fullPath + "  done");
                if (pushed % 50 == 0) postGuiEvent(GUI_TASK_STEP, item.name(), 0);
                stack.push_back(std::move(newItem));
                // A moved-from item has unspecified contents, so the next entry gets a fresh one.
                newItem = DirWorkItem();
            }
        }
        endListing(*folder, m_badNames);
        // Checked after the loop, since reading can fail midway: the entries obtained before the
        // error stay in the folder beside the mark.
        if (listing.error() != 0) {
            // A listing cut short is as unknown as one that never started.
            folder->listFailed = true;
            log.trace("Error listing children for Path : " + item.fullPath);
        }
    }
    postGuiEvent(GUI_TASK_IDLE, "Scanning..", 100);
    log.trace("-- Completed Dir Scan ");
}

}  // namespace Sync
}  // namespace Brisel
