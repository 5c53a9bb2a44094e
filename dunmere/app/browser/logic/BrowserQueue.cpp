/*
 * Turns transfer jobs into change records and applies those to the rows of the queue. The start
 * and end reports of a job are built with the same full path, since that text is all apply()
 * matches by; a path built differently would leave the row standing.
 */
#include "dunmere/app/browser/logic/BrowserQueue.h"

namespace Brisel {
namespace Sync {

QueueChange QueueModel::apply(const CBQueueData& update) {
    QueueChange change;
    switch (update.type) {
        case AddRow:
            // Taken before the row is appended, so it is the new row's index.
            change.added = static_cast<int>(m_rows.size());
            m_rows.push_back({update.status, update.name, update.fullPath});
            break;
        case RemoveRows:
            // Runs from the end so that an erase does not shift rows still to be looked at. With
            // matches at 1 and 3 it reports 3, then 1, which a list can repeat as they stand.
            for (std::size_t i = m_rows.size(); i-- > 0;) {
                if (m_rows[i].fullPath != update.fullPath) continue;
                m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
                change.removed.push_back(i);
            }
            break;
        case SetStatus:
            for (std::size_t i = 0; i < m_rows.size(); ++i) {
                if (m_rows[i].fullPath != update.fullPath) continue;
                m_rows[i].status = update.status;
                change.changed.push_back(i);
            }
            break;
        default:
            break;
    }
    return change;
}

std::string lastPathComponent(const std::string& path) {
    // A path that ends in a separator gives an empty name: "a/b/" yields "".
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

namespace {

std::string queuedUploadPath(const ActiveThreadContext& job) {
    return job.remotePath + "/" + lastPathComponent(job.localPath);
}

}  // namespace

CBQueueData queuedRow(const ActiveThreadContext& job) {
    if (job.mode == TRANSFER_DOWNLOAD) return {AddRow, job.name, job.remotePath, "Starting Download"};
    return {AddRow, lastPathComponent(job.localPath), queuedUploadPath(job), "Starting Upload"};
}

CBQueueData downloadFinishedRow(const ActiveThreadContext& job) {
    // The status goes along, but apply() does not read it for RemoveRows.
    return {RemoveRows, job.name, job.remotePath, "Finished Download"};
}

CBQueueData downloadFailedRow(const ActiveThreadContext& job) {
    return {SetStatus, job.name, job.remotePath, "Failed Download"};
}

CBQueueData uploadFinishedRow(const ActiveThreadContext& job) {
    return {RemoveRows, lastPathComponent(job.localPath), queuedUploadPath(job), "Finished Upload"};
}

CBQueueData uploadFailedRow(const ActiveThreadContext& job) {
    return {SetStatus, lastPathComponent(job.localPath), queuedUploadPath(job), "Failed Upload"};
}

}  // namespace Sync
}  // namespace Brisel
