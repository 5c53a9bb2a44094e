// The remote file browser: the signed-in account's server folders as a tree, the shown folder as
// a file list, the commands that change the server, a transfer queue run by a pool of three job
// slots, drag and drop in both directions, and a Log page of everything it did.
//
// One window per signed-in account, made by the hub and kept by the application object; closing
// it only hides it until the program exits or another sign-in replaces it (closeForGood). GUI
// thread only, except transferFile, which runs on the pool's threads, and the loader's reads of
// the server (the sign-in, the listings, the favourites: BrowserLoader), which run on the
// loader's thread; both reach the window through thread events alone. The window shows at once
// and fills in as the replies come: a listing the window still waits for leaves its tree node or
// file list as they were, and a navigation down the tree goes on from the node it waits for.
// What the window decides (icons, menus, history, queue rows, job building, folder transfers,
// drag-out) lives in browser/logic.
#pragma once

#include <Poco/ActiveMethod.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"
#include "dunmere/app/browser/logic/BrowserHistory.h"
#include "dunmere/app/browser/logic/BrowserLoader.h"
#include "dunmere/app/browser/logic/BrowserQueue.h"
#include "dunmere/app/browser/logic/BrowserRules.h"
#include "dunmere/app/browser/logic/DragOut.h"
#include "dunmere/engine/browser/KwBrowserDataStore.h"
#include "dunmere/engine/worker/KwSimulWorker.h"

class wxListCtrl;
class wxListEvent;
class wxTextCtrl;
class wxStatusBar;
class wxSplitterWindow;
class wxPanel;
class wxMenu;
class wxAuiNotebook;

namespace Brisel {
namespace Sync {

class CloudBrowser;

// The window's own clipboard: server paths copied or cut, and which of the two.
struct BrowserClipboard {
    std::vector<std::string> paths;
    std::string operation;  // "copy", "cut" or ""
};

// What every tree item carries: its server folder, whether its child folders were listed, and
// whether their listing was asked for and has not come yet.
class MyBrowserTreeItemData : public wxTreeItemData {
public:
    explicit MyBrowserTreeItemData(std::string p) : path(std::move(p)) {}
    std::string path;
    bool listed = false;
    bool loading = false;
};

// Files dropped on the file list become upload jobs into the shown folder.
class DNDFile : public wxFileDropTarget {
public:
    explicit DNDFile(CloudBrowser* browser) : m_browser(browser) {}
    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

private:
    CloudBrowser* m_browser;
};

class CloudBrowser : public wxFrame, public SimulCallbackBase {
public:
    CloudBrowser();
    ~CloudBrowser() override;

    // Shows the window; when the stored account changed since the window signed in, it starts
    // over for the new account first (listing cache, pending jobs and pool are the old one's).
    bool Show(bool show = true) override;

    // Ends the window for good: jobs not started are dropped, running ones cancelled and waited
    // for, the application object lets go of it and the window is destroyed. The program's exit
    // and a new sign-in use it: a hidden window would run the old account's jobs out of sight.
    void closeForGood();

    // ---- Browsing ----------------------------------------------------------------------------
    // Shows the folder's listing in the file list: at once from the cache (unless `force`), else
    // once the server's reply is there. Of several listings asked for, the last one shows.
    void listFolder(const std::string& path, bool force);
    // Lists the folder's child folders into the tree under `item`, and marks it listed: at once
    // from the cache (true; unless `force`), else once the reply is there (false).
    bool loadTreeNode(const wxTreeItemId& item, const std::string& path, bool force);
    void updateTreeNode(const wxTreeItemId& item, const Nimbrel::SAXRecordList& records, bool force);
    // Selects the tree node of `target`, listing the nodes on the way; at a node whose listing
    // has to come from the server the navigation waits and goes on when it is there.
    void selectTreePath(const std::string& target, const wxTreeItemId& item);
    void pushHistory(const std::string& path);
    // Fills the Favorites menu from the loader's reply.
    void loadFavorites(const BrowserReply& reply);
    void cbLogMessage(const std::string& text);
    // A text of the program in the user's language, as the log lines are made of.
    static std::string tr(const std::string& text);

    // ---- Queue and jobs ------------------------------------------------------------------------
    TransferResult startJob(const ActiveThreadContext& job) override;
    ActiveThreadContext transferFile(const ActiveThreadContext& job);
    void postJobQueued(const ActiveThreadContext& job);
    void postQueueData(const CBQueueData& data);
    void postTextEvent(int kind, const std::string& text);
    void updateQueue(const CBQueueData& data);
    // One tick of the job starter: starts the oldest pending job when the pool has room.
    void startPendingJobs();
    // Stops the 500 ms starter, so that a test can tick it by hand, and starts it again.
    void stopJobTimer() { m_timer.Stop(); }
    void restartJobTimer() { m_timer.StartOnce(500); }
    // Queues an upload of each existing local path (files and folders) into the shown folder;
    // `failureText` + the path is logged for a path that could not be queued.
    void queueUploads(const std::vector<std::string>& paths, const std::string& failureText);

    // ---- Drag and drop ------------------------------------------------------------------------
    void highlightDropTarget();
    void clearDropHighlight();
    bool dropFiles(const wxArrayString& names);
    // The download step of a drag out: the selected files fetched into a fresh drag folder.
    DragOutOutcome prepareDragOut();

    // ---- Handlers --------------------------------------------------------------------------------
    void OnTimer(wxTimerEvent& event);
    void OnTreeItemExpanding(wxTreeEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnListItemActivated(wxListEvent& event);
    void OnListBeginDrag(wxListEvent& event);
    void OnListItemRightClick(wxListEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnQuickEdit(wxCommandEvent& event);
    void OnDownload(wxCommandEvent& event);
    void OnLock(wxCommandEvent& event);
    void OnUnlock(wxCommandEvent& event);
    void OnProperties(wxCommandEvent& event);
    void OnToggleLogsAndQueues(wxCommandEvent& event);
    void OnClearQueue(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnMenuOpen(wxMenuEvent& event);
    void OnCut(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnCreateFolder(wxCommandEvent& event);
    void OnUploadFile(wxCommandEvent& event);
    void OnUploadFolder(wxCommandEvent& event);
    void OnBack(wxCommandEvent& event);
    void OnForward(wxCommandEvent& event);
    void OnPathEntered(wxCommandEvent& event);
    void OnFavoriteSelected(wxCommandEvent& event);
    void OnThreadEvent(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);
    // A reply of the loader, on the GUI thread. One for a read the window no longer waits for (of
    // an account before, or asked before the window started over) changes nothing.
    void onServerReply(const BrowserReply& reply);

    // ---- What tests look at --------------------------------------------------------------------
    wxTreeCtrl* tree() const { return m_treeCtrl; }
    wxListCtrl* fileList() const { return m_listCtrl; }
    wxListCtrl* queueList() const { return m_queueList; }
    wxTextCtrl* logText() const { return m_logText; }
    wxTextCtrl* pathText() const { return m_pathText; }
    wxStatusBar* statusBar() const { return m_statusBar; }
    wxSplitterWindow* splitter() const { return m_splitter; }
    wxMenu* favoritesMenu() const { return m_favoritesMenu; }
    const std::string& currentPath() const { return m_currentPath; }
    const Nimbrel::SAXRecordList& records() const { return m_records; }
    const Nimbrel::SAXRecordList& metaRecords() const { return m_metaRecords; }
    const BrowserHistory& history() const { return m_history; }
    const BrowserClipboard& clipboard() const { return m_clipboard; }
    const std::map<int, std::string>& favorites() const { return m_favorites; }
    KwBrowserDataStore& store() { return m_store; }
    const std::string& dragFolder() const { return m_dragFolder.current(); }
    // Rows whose record is selected, in list order.
    std::vector<long> selectedRows() const;
    // Whether a read of the server the window asked for (sign-in, listing, favourites) has not
    // come back yet.
    bool reading() const { return !m_reads.empty(); }

private:
    // A read of the server the window waits for, by its ticket.
    struct ServerRead {
        enum class For { SignIn, TreeNode, FileList, Favourites };
        For what = For::FileList;
        std::string path;
        bool force = false;
        // A file list's listing that puts its folder into the history when it shows.
        bool pushHistory = false;
    };
    // The rest of a navigation down the tree, waiting for a node's listing.
    struct PendingNavigation {
        std::string target;
        bool navigating = false;  // m_navigating when it began
    };

    void createControls();
    // Notes a read the window waits for; its reply comes to onServerReply under the ticket.
    std::uint64_t awaitRead(const ServerRead& read);
    // Asks the loader for a listing (a tree node's or the file list's) and awaits it.
    std::uint64_t askListing(const ServerRead& read);
    void postServerReply(const BrowserReply& reply);
    void signInReplied(const BrowserReply& reply);
    // The session the loader signed in to anew, for the window's own connector.
    void takeNewSession(const BrowserReply& reply);
    void treeNodeListed(const ServerRead& read, const BrowserReply& reply);
    void fileListListed(const ServerRead& read, const BrowserReply& reply);
    // Fills the file list, status bar and history from one listing.
    void showListing(const std::string& path, const Nimbrel::SAXRecordList& records,
                     const Nimbrel::SAXRecordList& meta, bool force, bool push);
    void findLoadingNodes(const wxTreeItemId& item, const std::string& path,
                          std::vector<wxTreeItemId>& found);
    // Starts a navigation from the root, dropping one that waits.
    void navigateTo(const std::string& target);
    void resumeNavigation();
    void clearFavorites();
    // The box and Log line of a session the server ended that could not be had again.
    void tellSessionLost();
    // Takes the "Please wait..." of the opening from the status bar.
    void endWaitNotice();
    // Runs a request of the window's connector; a lost session is signed in again once, and the
    // user told (a box, a Log line) when that fails (requestSignedIn).
    // `told` as there: set when the user has been told already.
    bool signedIn(const std::function<bool()>& request, bool* told = nullptr);
    void initBrowser();
    // Widens the tree pane to show the top-level names whole (treePaneWidth).
    void fitTreePane();
    std::string accountKey() const;
    wxTreeItemId findSelectedListedItem() const;
    std::vector<Nimbrel::SAXRecord> selectedRecords() const;
    std::string rowName(long row) const;
    std::string webEditFolder() const;
    std::string dateText(const Nimbrel::SAXRecord& record) const;
    // Logs verb + name, runs `action` on the row's server path, logs verb + " Item " + the outcome.
    void actOnSelectedRows(const std::string& verb,
                           const std::function<bool(const std::string& path)>& action);
    void fillClipboard(const std::string& operation, const std::string& logText);
    // Back and Forward: shows the entry without adding one.
    void showHistoryEntry(const std::string& path);

    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, CloudBrowser,
                       TransferJobStarter<CloudBrowser>>
        m_transferMethod;
    wxTreeCtrl* m_treeCtrl = nullptr;
    wxListCtrl* m_listCtrl = nullptr;
    wxListCtrl* m_queueList = nullptr;
    wxAuiNotebook* m_notebook = nullptr;
    wxTextCtrl* m_logText = nullptr;
    wxTextCtrl* m_pathText = nullptr;
    wxStatusBar* m_statusBar = nullptr;
    wxSplitterWindow* m_splitter = nullptr;
    wxPanel* m_browsePanel = nullptr;
    wxSplitterWindow* m_treeSplitter = nullptr;  // tree | file list
    // The tree pane's width at start; kept through every resize until the user moves the sash.
    int m_treePaneWidth = kTreePaneStandardWidth;
    bool m_treePaneMoved = false;
    Nimbrel::SAXRecordList m_records;
    Nimbrel::SAXRecordList m_metaRecords;
    std::string m_currentPath;
    BrowserClipboard m_clipboard;
    wxTimer m_timer;
    std::unique_ptr<KwSimulWorker> m_jobPool;
    // Pools of an earlier account whose jobs may still run; waited for when the window goes.
    std::vector<std::unique_ptr<KwSimulWorker>> m_retiredPools;
    BrowserHistory m_history;
    bool m_navigating = false;
    std::atomic<bool> m_cancel{false};
    wxMenu* m_favoritesMenu = nullptr;
    std::map<int, std::string> m_favorites;
    KwBrowserDataStore m_store;
    QueueModel m_queueModel;
    DragOutFolder m_dragFolder;
    std::string m_account;
    Nimbrel::SAXRecordList m_accountRecords;
    // Whether the window was shown since its last sign-in (see Show).
    bool m_shownSinceSignIn = false;
    // The reads of the server, off this thread, and those the window waits for. Tickets count on
    // across sign-ins, so that no reply of an earlier one is taken for a later read.
    std::unique_ptr<BrowserLoader> m_loader;
    std::map<std::uint64_t, ServerRead> m_reads;
    std::uint64_t m_lastTicket = 0;
    // The newest listing asked for the file list; an older one that comes later does not show.
    std::uint64_t m_fileListTicket = 0;
    // The root's listing and the favourites asked for with the sign-in: they do not come when it
    // is refused.
    std::uint64_t m_rootTicket = 0;
    std::uint64_t m_favoritesTicket = 0;
    bool m_signingIn = false;
    std::optional<PendingNavigation> m_pendingNavigation;
    // Set while a navigation selects a tree node: a selection of the user's drops one that waits.
    bool m_selectingByPath = false;

    wxDECLARE_DYNAMIC_CLASS(CloudBrowser);
    wxDECLARE_EVENT_TABLE();
};

}  // namespace Sync
}  // namespace Brisel
