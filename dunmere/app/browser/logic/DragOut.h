// Dragging server files out of the browser: before the drag starts, the selected files are
// fetched into a folder of their own under the program's temporary folder, which stays until the
// next drag (or the window goes), so that the program the files are dropped on can copy them at
// its own pace. Only that folder is ever cleaned up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/app/browser/logic/BrowserQueue.h"

namespace Brisel {
namespace Sync {

// The folder of the latest drag, below `tempRoot`.
class DragOutFolder {
public:
    explicit DragOutFolder(std::string tempRoot) : m_root(std::move(tempRoot)) {}
    ~DragOutFolder() { release(); }
    DragOutFolder(const DragOutFolder&) = delete;
    DragOutFolder& operator=(const DragOutFolder&) = delete;

    // Removes the previous drag's folder and makes a new, private one; "" when it cannot.
    std::string fresh();
    // Removes the current folder (nothing outside it; links inside are removed, not followed).
    void release();
    const std::string& current() const { return m_current; }

private:
    std::string m_root;
    std::string m_current;
};

struct DragOutOutcome {
    bool refused = false;            // the selection holds a folder: nothing was fetched
    std::vector<std::string> files;  // the local copies to offer, in selection order
};

struct DragOutSteps {
    // Fetches one server file into `local`; false with the reason in `error`.
    std::function<bool(const std::string& remote, const std::string& name, const std::string& local,
                       std::string& error)>
        download;
    std::function<void(const CBQueueData&)> postQueue;
    std::function<void(const std::string&)> log;
};

// Fetches the selected rows' files of `currentPath` into a fresh drag folder.
DragOutOutcome prepareDragOut(const std::vector<Nimbrel::SAXRecord>& selected, const std::string& currentPath,
                              DragOutFolder& folder, const DragOutSteps& steps);

// Removes a folder and what it holds without following symbolic links.
bool removeTreeNoFollow(const std::string& path);

}  // namespace Sync
}  // namespace Brisel
