// The browser's transfer queue as the window shows it: the change records that job threads send
// to the GUI thread, the rows they act on, and the rows each kind of job report makes.
//
// Rows are found by their Full Path text; several rows may share one, and a change for a path
// applies to all of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dunmere/engine/worker/ActiveThreadContext.h"

namespace Brisel {
namespace Sync {

enum QueueUpdateType : int { AddRow = 0, RemoveRows = 1, SetStatus = 2 };

// What a browser thread event carries (its int).
enum ThreadEventKind : int { RefreshFolder = 0, LogLine = 1, QueueData = 2, ServerReply = 3 };

struct CBQueueData {
    int type = AddRow;
    std::string name;
    std::string fullPath;
    std::string status;
};

struct QueueRow {
    std::string status;
    std::string name;
    std::string fullPath;
};

// What one change did to the rows, for the list control to repeat.
struct QueueChange {
    int added = -1;                    // index of the row added, or -1
    std::vector<std::size_t> removed;  // indices removed, highest first
    std::vector<std::size_t> changed;  // indices whose status changed
};

class QueueModel {
public:
    QueueChange apply(const CBQueueData& update);
    void clear() { m_rows.clear(); }
    const std::vector<QueueRow>& rows() const { return m_rows; }

private:
    std::vector<QueueRow> m_rows;
};

// The last component of a local path, split at '/' and '\'.
std::string lastPathComponent(const std::string& path);

// The row a queued job shows: downloads by the server item, uploads by where the file goes.
CBQueueData queuedRow(const ActiveThreadContext& job);
// The reports of a finished job (the names of the window's completion posts).
CBQueueData downloadFinishedRow(const ActiveThreadContext& job);
CBQueueData downloadFailedRow(const ActiveThreadContext& job);
CBQueueData uploadFinishedRow(const ActiveThreadContext& job);
CBQueueData uploadFailedRow(const ActiveThreadContext& job);

}  // namespace Sync
}  // namespace Brisel
