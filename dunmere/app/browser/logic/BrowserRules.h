// What the remote file browser decides from the server's records, without a window: the icon of
// a file-list row, the entries of a row's context menu, which Edit commands are enabled, the
// drop highlight, whether a tree node lies on the way to a folder, and how wide the tree pane
// starts.
#pragma once

#include <string>
#include <vector>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// Ids the browser's menus and events use.
enum BrowserId : int {
    ID_BROWSER_INNER_SPLITTER = 10001,
    ID_BROWSER_TREE = 10002,
    ID_BROWSER_LIST = 10003,
    ID_BROWSER_SPLITTER = 10004,
    ID_BROWSER_PANEL = 10005,
    ID_BROWSER_BROWSE_PANEL = 10006,
    ID_BROWSER_LOG = 10007,
    ID_BROWSER_PATH = 10009,
    ID_BROWSER_STATUSBAR = 10010,
    ID_BROWSER_TOOLBAR = 10012,
    ID_BROWSER_REFRESH = 10013,
    ID_BROWSER_CREATE_FOLDER = 10014,
    ID_BROWSER_UPLOAD_FILE = 10015,
    ID_BROWSER_UPLOAD_FOLDER = 10016,
    ID_BROWSER_BACK = 10017,
    ID_BROWSER_FORWARD = 10018,
    ID_BROWSER_LOGS_AND_QUEUES = 10019,
    ID_BROWSER_CLEAR_QUEUE = 10020,
    ID_BROWSER_CLEAR_LOG = 10021,
    ID_BROWSER_CUT = 10022,
    ID_BROWSER_COPY = 10023,
    ID_BROWSER_PASTE = 10024,
    ID_BROWSER_DELETE = 10025,
    ID_BROWSER_RENAME = 10026,
    ID_CONTEXT_DELETE = 25002,
    ID_CONTEXT_DOWNLOAD = 25003,
    ID_CONTEXT_QUICK_EDIT = 25004,
    ID_CONTEXT_LOCK = 25005,
    ID_CONTEXT_UNLOCK = 25006,
    ID_CONTEXT_PROPERTIES = 25007,
    ID_BROWSER_THREAD_EVENT = 25008,
    ID_FAVORITE_FIRST = 27000,
};

// Images of the file list's image list.
enum ListIcon : int {
    ICON_FOLDER = 0,
    ICON_FILE = 1,
    ICON_DOC = 2,
    ICON_PPT = 3,
    ICON_PDF = 4,
    ICON_XLS = 5,
    ICON_PICTURE = 6,
    ICON_PRIVATE = 7,
    ICON_PUBLIC = 8,
    ICON_NONE = -1,
};

// A permission flag of a record counts only when its text is exactly "1".
bool flagSet(const Nimbrel::SAXRecord& record, const std::string& key);
// The first meta record's flag; false without meta records.
bool metaFlagSet(const Nimbrel::SAXRecordList& meta, const std::string& key);

// The icon of a row's name: folders by type; files by the first known extension text found
// anywhere in the lower-cased name (so "report.docx.zip" is a document).
int listIconFor(const Nimbrel::SAXRecord& record);
// The Status column's icon from "isshared": public, private or none.
int sharedIconFor(const Nimbrel::SAXRecord& record);

// The context-menu ids offered for a row, in menu order.
std::vector<int> contextMenuEntries(const Nimbrel::SAXRecord& row, const Nimbrel::SAXRecordList& meta);

struct EditMenuState {
    bool cut = true;
    bool copy = true;
    bool paste = true;
    bool remove = true;
    bool rename = true;
    bool operator==(const EditMenuState& o) const {
        return cut == o.cut && copy == o.copy && paste == o.paste && remove == o.remove && rename == o.rename;
    }
};
// The Edit menu for the shown folder's meta records and the selected rows' records.
EditMenuState editMenuState(const Nimbrel::SAXRecordList& meta,
                            const std::vector<Nimbrel::SAXRecord>& selected);

// The toolkit colour name the file list takes while files are dragged over it.
std::string dropHighlightColour(const std::string& currentPath, const Nimbrel::SAXRecordList& meta);

// Whether the server folder `ancestor` contains `target` somewhere below it (by whole path
// components: "/a" is not on the way to "/ab/c").
bool isOnTheWay(const std::string& ancestor, const std::string& target);

// Server folder + "/" + name, without doubling the root's "/".
std::string childServerPath(const std::string& folder, const std::string& name);

// The tree pane's width at start, in pixels: `standard`, or wider where the widest top-level
// name (`widestName`: the pane width that shows it whole) needs more, whatever the language of
// the window around it; but never more than half of `room` (the width the tree and the file list
// share), so the list stays in sight beside a name of any length.
int treePaneWidth(int standard, int widestName, int room);
// The width the tree pane is built with.
constexpr int kTreePaneStandardWidth = 200;

}  // namespace Sync
}  // namespace Brisel
