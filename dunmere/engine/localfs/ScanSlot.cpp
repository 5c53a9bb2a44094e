/*
 * Gives local folder scans a single slot, taken by one scan at a time. A scan started for a folder
 * pair runs until the worker either harvests it or has it stopped, and both ways end with the scan
 * waited for and deleted. The slot is then empty and ready for the next pair.
 */
#include "dunmere/engine/localfs/ScanSlot.h"

#include <Poco/Logger.h>

namespace Brisel {
namespace Sync {

ScanSlot::ScanSlot(Inputs inputs) : m_inputs(std::move(inputs)) {}

ScanSlot::~ScanSlot() { discard(); }

void ScanSlot::discard() {
    if (!m_activity) return;
    m_activity->stop();
    m_activity->wait();
    m_activity.reset();
}

void ScanSlot::restart(const std::string& localPath, const std::string& serverPath) {
    discard();
    Poco::Logger::get("Sync").information("Restart Folder Check: " + localPath + " Remote: " + serverPath);
    m_activity.reset(new FolderCacheActivity(localPath, m_inputs.syncDB, m_inputs.activityDB,
                                             m_inputs.localPeer, m_inputs.friendlyName, m_inputs.configRows,
                                             serverPath));
    if (m_prepare) m_prepare(*m_activity);
    m_activity->start();
}

bool ScanSlot::harvest(Results& out) {
    if (!m_activity || m_activity->isRunning()) return false;
    // Values left in the caller's object from an earlier scan are cleared first, since sendList is
    // filled only when there are files to send.
    out = Results();
    out.hasFilesToSend = m_activity->hasFilesToSend();
    if (out.hasFilesToSend) m_activity->getFileSendList(out.sendList);
    m_activity->getFolderPaths(out.localPath, out.serverPath);
    out.rescanNeeded = m_activity->isRescanNeeded();
    out.rootHold = m_activity->rootHold();
    out.guardDecided = m_activity->guardDecided();
    out.heldParts = m_activity->heldParts();
    out.movedAway = m_activity->movedAway();
    m_activity->wait();
    m_activity.reset();
    return true;
}

void ScanSlot::stop() {
    if (!m_activity) return;
    Poco::Logger& log = Poco::Logger::get("Sync");
    m_activity->stop();
    log.trace("[[ STOPPED Activity ]]");
    m_activity->wait();
    log.trace("[[ WAITED Activity ]]");
    m_activity.reset();
    log.trace("[[ DELETED Activity ]]");
}

}  // namespace Sync
}  // namespace Brisel
