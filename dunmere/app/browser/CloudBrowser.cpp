/*
 * Runs the file browser window: a folder tree, a list of the chosen folder, a log and a queue of
 * transfers. A folder is opened by selecting it in the tree; its listing comes from m_store's
 * cache or is asked of m_loader under a ticket kept in m_reads, and the reply returns as a thread
 * event that onServerReply matches to that ticket. File commands such as rename, delete and lock
 * go through signedIn on the window's thread, while uploads and downloads become pending jobs in
 * m_store, which the timer hands to m_jobPool. Job threads report by thread events too, so the
 * controls are touched on the window's thread. initBrowser resets all of this for one account, and
 * on closing the loader goes first and the pools are waited for before the window is destroyed.
 */
#include "dunmere/app/browser/CloudBrowser.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/StringTokenizer.h>
#include <sys/stat.h>
#include <wx/artprov.h>
#include <wx/aui/auibook.h>
#include <wx/filedlg.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include <algorithm>

#include "dunmere/app/browser/logic/BrowserRules.h"
#include "dunmere/app/browser/logic/BrowserTransfers.h"
#include "dunmere/app/browser/logic/TransferJobs.h"
#include "dunmere/app/settings/DialogSignIn.h"
#include "dunmere/app/shell/ListColumns.h"
#include "dunmere/app/shell/Prompts.h"
#include "dunmere/app/shell/Resources.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/TextCut.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/GuiBridge.h"
#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& browserLogger() { return Poco::Logger::get("BROWSER"); }

// wxString::FromUTF8 returns an empty string for bytes that are not valid UTF-8, so an empty
// result from a non-empty text is the sign of failure. ISO 8859-1 maps each byte to one character:
// a lone byte 0xE9 shows as é, which browserUtf8 would turn into the two bytes C3 A9. Names of
// listed items are therefore taken from m_records and not from the text of a row.
wxString browserWx(const std::string& text) {
    wxString converted = wxString::FromUTF8(text);
    // A name that is not UTF-8 still shows, byte for byte, instead of vanishing.
    if (converted.empty() && !text.empty()) converted = wxString(text.c_str(), wxConvISO8859_1);
    return converted;
}

std::string browserUtf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

wxString browserTr(const std::string& text) { return wxGetApp().translate(text); }

// A 16 x 16 image from the working folder, or the art provider's picture when the file is not
// there (the window opens without its own pictures).
wxBitmap browserImage(const std::string& file, const wxArtID& fallback) {
    wxImage image;
    if (wxFileExists(browserWx(file))) {
        // wxWidgets logs a failed image load, and a windowed program shows that to the user as a
        // box. With logging held off, a damaged picture just leaves the image not OK and the art
        // provider's picture is used.
        wxLogNull quiet;
        image.LoadFile(browserWx(file), wxBITMAP_TYPE_PNG);
    }
    if (image.IsOk()) {
        if (image.GetWidth() != 16 || image.GetHeight() != 16) image.Rescale(16, 16);
        return wxBitmap(image);
    }
    wxBitmap art = wxArtProvider::GetBitmap(fallback, wxART_OTHER, wxSize(16, 16));
    if (art.IsOk()) {
        wxImage scaled = art.ConvertToImage();
        if (scaled.GetWidth() != 16 || scaled.GetHeight() != 16) scaled.Rescale(16, 16);
        return wxBitmap(scaled);
    }
    // A blank picture, not an invalid one: the image lists address their pictures by position, so
    // each Add has to put in a 16 x 16 bitmap or the pictures after it would move to other
    // numbers.
    return wxBitmap(16, 16);
}

// The highlight colours by their names, with the values the toolkit's colour table had when they
// were chosen (today's table gives "SALMON" and "Light Grey" other shades).
wxColour browserHighlight(const std::string& name) {
    if (name == "SALMON") return wxColour(111, 66, 66);
    if (name == "Light Grey") return wxColour(192, 192, 192);
    // Any other name gives white, the list's normal background; clearDropHighlight relies on this
    // when it passes "White".
    return wxColour(255, 255, 255);
}

// Gives null for an invalid item, for an item without data and for data of another type, so
// callers test the one pointer. The data belongs to the tree and goes with its item: do not keep
// the pointer over a call that may delete children.
MyBrowserTreeItemData* browserTreeData(wxTreeCtrl* tree, const wxTreeItemId& item) {
    return item.IsOk() ? dynamic_cast<MyBrowserTreeItemData*>(tree->GetItemData(item)) : nullptr;
}

// Reports of the job threads: thread events to the window, never a window call.
class BrowserWindowReporter : public TransferReporter {
public:
    explicit BrowserWindowReporter(CloudBrowser* browser) : m_browser(browser) {}
    void postLine(const std::string& text) override { m_browser->postTextEvent(LogLine, text); }
    void postQueue(const CBQueueData& data) override { m_browser->postQueueData(data); }
    void postRefresh() override { m_browser->postTextEvent(RefreshFolder, ""); }
    std::string translate(const std::string& text) const override { return wxGetApp().translateStd(text); }
    bool exiting() const override { return isApplicationExiting(); }

private:
    // Not owned. The destructor and closeForGood wait for the jobs of the current and the retired
    // pools before the window goes, which keeps this pointer valid for a job that is still
    // reporting.
    CloudBrowser* m_browser;
};

}  // namespace

// The notebook of the Log and Queue pages, with its pane manager reachable (to drop pane borders).
class wxAuiNotebookEx : public wxAuiNotebook {
public:
    using wxAuiNotebook::wxAuiNotebook;
    // m_mgr is a protected member of wxAuiNotebook, hence the subclass. Changes to the panes show
    // after a call of Update() on the manager.
    wxAuiManager& paneManager() { return m_mgr; }
};

// ---- Drop target ----------------------------------------------------------------------------------

wxDragResult DNDFile::OnEnter(wxCoord x, wxCoord y, wxDragResult def) {
    // The highlight is set once on entry, not on each movement. The answer is OnDragOver's, so the
    // pointer shows the same drag result on entering as on moving over the list.
    m_browser->highlightDropTarget();
    return OnDragOver(x, y, def);
}

void DNDFile::OnLeave() { m_browser->clearDropHighlight(); }

bool DNDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) {
    return m_browser->dropFiles(names);
}

// ---- Window --------------------------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CloudBrowser, wxFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(CloudBrowser, wxFrame)
    EVT_TIMER(wxID_ANY, CloudBrowser::OnTimer)
    EVT_TREE_ITEM_EXPANDING(ID_BROWSER_TREE, CloudBrowser::OnTreeItemExpanding)
    EVT_TREE_SEL_CHANGED(ID_BROWSER_TREE, CloudBrowser::OnTreeSelChanged)
    EVT_LIST_ITEM_ACTIVATED(ID_BROWSER_LIST, CloudBrowser::OnListItemActivated)
    EVT_LIST_BEGIN_DRAG(ID_BROWSER_LIST, CloudBrowser::OnListBeginDrag)
    EVT_LIST_ITEM_RIGHT_CLICK(ID_BROWSER_LIST, CloudBrowser::OnListItemRightClick)
    EVT_MENU(ID_CONTEXT_DELETE, CloudBrowser::OnDelete)
    EVT_MENU(ID_CONTEXT_QUICK_EDIT, CloudBrowser::OnQuickEdit)
    EVT_MENU(ID_CONTEXT_DOWNLOAD, CloudBrowser::OnDownload)
    EVT_MENU(ID_CONTEXT_LOCK, CloudBrowser::OnLock)
    EVT_MENU(ID_CONTEXT_UNLOCK, CloudBrowser::OnUnlock)
    EVT_MENU(ID_CONTEXT_PROPERTIES, CloudBrowser::OnProperties)
    EVT_MENU(ID_BROWSER_LOGS_AND_QUEUES, CloudBrowser::OnToggleLogsAndQueues)
    EVT_MENU(ID_BROWSER_CLEAR_QUEUE, CloudBrowser::OnClearQueue)
    EVT_MENU(ID_BROWSER_CLEAR_LOG, CloudBrowser::OnClearLog)
    EVT_MENU_OPEN(CloudBrowser::OnMenuOpen)
    EVT_MENU(ID_BROWSER_CUT, CloudBrowser::OnCut)
    EVT_MENU(ID_BROWSER_COPY, CloudBrowser::OnCopy)
    EVT_MENU(ID_BROWSER_PASTE, CloudBrowser::OnPaste)
    EVT_MENU(ID_BROWSER_DELETE, CloudBrowser::OnDelete)
    EVT_MENU(ID_BROWSER_RENAME, CloudBrowser::OnRename)
    EVT_MENU(ID_BROWSER_REFRESH, CloudBrowser::OnRefresh)
    EVT_MENU(ID_BROWSER_CREATE_FOLDER, CloudBrowser::OnCreateFolder)
    EVT_MENU(ID_BROWSER_UPLOAD_FILE, CloudBrowser::OnUploadFile)
    EVT_MENU(ID_BROWSER_UPLOAD_FOLDER, CloudBrowser::OnUploadFolder)
    EVT_MENU(ID_BROWSER_BACK, CloudBrowser::OnBack)
    EVT_MENU(ID_BROWSER_FORWARD, CloudBrowser::OnForward)
    EVT_TEXT_ENTER(ID_BROWSER_PATH, CloudBrowser::OnPathEntered)
    EVT_THREAD(ID_BROWSER_THREAD_EVENT, CloudBrowser::OnThreadEvent)
    EVT_CLOSE(CloudBrowser::OnClose)
wxEND_EVENT_TABLE()
    // clang-format on

    CloudBrowser::CloudBrowser()
    : wxFrame(nullptr, wxID_ANY, browserTr("File Browser"), wxDefaultPosition, wxSize(800, 600),
              wxDEFAULT_FRAME_STYLE, "frame"),
      m_transferMethod(this, &CloudBrowser::transferFile),
      m_timer(this, wxID_ANY),
      m_dragFolder(wxGetApp().runner
                       ? Brisel::Util::withTrailingSeparator(wxGetApp().runner->getDataPath()) + "temp"
                       : std::string()) {
    // The toolkit's deferred first show (which waits for the window manager to tell the size of
    // its frame) lays the window out 2 pixels wide for a moment, narrower than its menu bar can
    // be: GTK reports that as a critical fault. Shown at once, it is laid out at its own size.
#ifdef __WXGTK__
    m_deferShow = false;
#endif
    // Has to come first: the sash positions below look the splitters up by id, and initBrowser
    // clears the list, the tree, the log and the favourites menu.
    createControls();
    Centre(wxBOTH);
    wxImage icon;
    if (programFileFound("syncindicator.png")) {
        wxLogNull quiet;
        icon.LoadFile("syncindicator.png", wxBITMAP_TYPE_PNG);
    }
    if (icon.IsOk()) {
        wxIcon frameIcon;
        frameIcon.CopyFromBitmap(wxBitmap(icon));
        SetIcon(frameIcon);
    }
    if (auto* outer = dynamic_cast<wxSplitterWindow*>(FindWindow(ID_BROWSER_SPLITTER)))
        outer->SetSashPosition(700, true);
    if (auto* inner = dynamic_cast<wxSplitterWindow*>(FindWindow(ID_BROWSER_INNER_SPLITTER)))
        inner->SetSashPosition(kTreePaneStandardWidth, true);
    initBrowser();
}

CloudBrowser::~CloudBrowser() {
    // First the reads: one in flight is cut off, and none reaches the window after this.
    m_loader.reset();
    // Set before the waits: transfers hold a pointer to this flag and can break off instead of
    // running to their end. The pools are reset after their jobs are done, and the timer is
    // stopped so that no tick hands out another job.
    m_cancel.exchange(true);
    if (m_jobPool) m_jobPool->waitForAllJobs();
    for (auto& pool : m_retiredPools) pool->waitForAllJobs();
    m_timer.Stop();
    m_jobPool.reset();
    m_retiredPools.clear();
    // The pointer is cleared just when it still names this window; another window may have taken
    // its place by now. After closeForGood it is already cleared and this does nothing.
    if (wxGetApp().fileBrowser == this) wxGetApp().fileBrowser = nullptr;
}

// Each control is made with new and handed to a parent window or a sizer, which deletes it; the
// members are plain pointers for use and must not be deleted here. Panels, splitters and sizers
// are nested as frame, panel, outer splitter (browse pane above, notebook below), inner splitter
// (tree left, list right).
void CloudBrowser::createControls() {
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);
    auto* panel =
        new wxPanel(this, ID_BROWSER_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    frameSizer->Add(panel, 1, wxEXPAND, 0);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);

    auto* toolbar = new wxToolBar(panel, ID_BROWSER_TOOLBAR, wxDefaultPosition, wxDefaultSize,
                                  wxTB_HORIZONTAL | wxTB_FLAT | wxTB_DOCKABLE, "toolbar");
    const wxBitmap back = browserImage("./cbbackward.png", wxART_GO_BACK);
    toolbar->AddTool(ID_BROWSER_BACK, wxEmptyString, back, back, wxITEM_NORMAL, browserTr("Back"));
    const wxBitmap forward = browserImage("./cbforward.png", wxART_GO_FORWARD);
    toolbar->AddTool(ID_BROWSER_FORWARD, wxEmptyString, forward, forward, wxITEM_NORMAL,
                     browserTr("Forward"));
    m_pathText = new wxTextCtrl(toolbar, ID_BROWSER_PATH, wxEmptyString, wxDefaultPosition, wxSize(480, -1),
                                wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
    toolbar->AddControl(m_pathText, wxEmptyString);
    const wxBitmap refresh = browserImage("./cbrefresh.png", wxART_REDO);
    toolbar->AddTool(ID_BROWSER_REFRESH, wxEmptyString, refresh, refresh, wxITEM_NORMAL,
                     browserTr("Refresh"));
    const wxBitmap newFolder = browserImage("./cbcreatefolder.png", wxART_NEW_DIR);
    toolbar->AddTool(ID_BROWSER_CREATE_FOLDER, wxEmptyString, newFolder, newFolder, wxITEM_NORMAL,
                     browserTr("Create New Folder"));
    const wxBitmap uploadFile = browserImage("./cbuploadfile.png", wxART_FILE_OPEN);
    toolbar->AddTool(ID_BROWSER_UPLOAD_FILE, wxEmptyString, uploadFile, uploadFile, wxITEM_NORMAL,
                     browserTr("Upload File"));
    const wxBitmap uploadFolder = browserImage("./cbuploadfolder.png", wxART_FOLDER_OPEN);
    toolbar->AddTool(ID_BROWSER_UPLOAD_FOLDER, wxEmptyString, uploadFolder, uploadFolder, wxITEM_NORMAL,
                     browserTr("Upload Folder"));
    toolbar->Realize();
    panelSizer->Add(toolbar, 0, wxEXPAND, 0);

    auto* rowSizer = new wxBoxSizer(wxHORIZONTAL);
    panelSizer->Add(rowSizer, 1, wxEXPAND, 0);
    m_splitter = new wxSplitterWindow(panel, ID_BROWSER_SPLITTER, wxDefaultPosition, wxDefaultSize,
                                      wxSP_3DSASH, "splitter");
    m_splitter->SetMinimumPaneSize(0);
    m_browsePanel = new wxPanel(m_splitter, ID_BROWSER_BROWSE_PANEL, wxDefaultPosition, wxDefaultSize,
                                wxTAB_TRAVERSAL, "panel");
    auto* browseSizer = new wxBoxSizer(wxVERTICAL);
    m_browsePanel->SetSizer(browseSizer);
    auto* inner = new wxSplitterWindow(m_browsePanel, ID_BROWSER_INNER_SPLITTER, wxDefaultPosition,
                                       wxSize(100, 100), wxSP_3DSASH, "splitter");
    inner->SetMinimumPaneSize(0);
    m_treeSplitter = inner;
    // A window manager may size the frame small for a moment while it maps it, and the splitter
    // would then keep the sash where that squeezed it: the start width is asked for again at every
    // resize (the splitter sets it once there is room) until the user moves the sash.
    inner->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        if (!m_treePaneMoved) m_treeSplitter->SetSashPosition(m_treePaneWidth, false);
        event.Skip();
    });
    inner->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        if (event.GetEventObject() == m_treeSplitter) m_treePaneMoved = true;
        event.Skip();
    });

    m_treeCtrl = new wxTreeCtrl(inner, ID_BROWSER_TREE, wxDefaultPosition, wxSize(100, 300),
                                wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT, wxDefaultValidator,
                                "treeCtrl");
    auto* treeImages = new wxImageList(16, 16, true, 2);
    treeImages->Add(browserImage("./cbfolder.png", wxART_FOLDER));
    treeImages->Add(browserImage("./cbfolder_open.png", wxART_FOLDER_OPEN));
    // AssignImageList passes the image list to the control, which deletes it; with SetImageList it
    // would stay ours to delete. The tree items made in updateTreeNode use picture 0, the closed
    // folder.
    m_treeCtrl->AssignImageList(treeImages);

    m_listCtrl = new wxListCtrl(inner, ID_BROWSER_LIST, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT,
                                wxDefaultValidator, "listCtrl");
    // The list takes ownership of the drop target. The target holds a pointer back to this window,
    // which outlives its own list control.
    m_listCtrl->SetDropTarget(new DNDFile(this));
    auto* listImages = new wxImageList(16, 16, true, 9);
    // The position in this table is the picture number that showListing passes on from listIconFor
    // and sharedIconFor: 0 is the folder, 1 the plain file, 7 the private and 8 the public mark. A
    // picture put in the middle would shift those after it.
    const std::pair<const char*, wxArtID> listPictures[] = {
        {"./cbfolder.png", wxART_FOLDER},      {"./cbfile.png", wxART_NORMAL_FILE},
        {"./cbdoc.png", wxART_NORMAL_FILE},    {"./cbppt.png", wxART_NORMAL_FILE},
        {"./cbpdf.png", wxART_NORMAL_FILE},    {"./cbxls.png", wxART_NORMAL_FILE},
        {"./cbpic.png", wxART_NORMAL_FILE},    {"./cbprivate.png", wxART_WARNING},
        {"./cbpublic.png", wxART_INFORMATION},
    };
    for (const auto& picture : listPictures) listImages->Add(browserImage(picture.first, picture.second));
    m_listCtrl->AssignImageList(listImages, wxIMAGE_LIST_SMALL);
    inner->SplitVertically(m_treeCtrl, m_listCtrl, 200);
    browseSizer->Add(inner, 1, wxEXPAND, 0);

    auto* notebook = new wxAuiNotebookEx(m_splitter, wxID_ANY, wxDefaultPosition, wxSize(-1, 100),
                                         wxAUI_NB_BOTTOM | wxNO_BORDER);
    m_notebook = notebook;
    auto* logPanel =
        new wxPanel(m_notebook, ID_BROWSER_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* logSizer = new wxBoxSizer(wxHORIZONTAL);
    logPanel->SetSizer(logSizer);
    m_logText = new wxTextCtrl(logPanel, ID_BROWSER_LOG, wxEmptyString, wxDefaultPosition, wxSize(-1, 100),
                               wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    logSizer->Add(m_logText, 1, wxEXPAND, 0);
    m_notebook->AddPage(logPanel, browserTr("Log"), true);
    auto* queuePanel =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* queueSizer = new wxBoxSizer(wxHORIZONTAL);
    queuePanel->SetSizer(queueSizer);
    m_queueList = new wxListCtrl(queuePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT,
                                 wxDefaultValidator, "listCtrl");
    queueSizer->Add(m_queueList, 1, wxEXPAND, 0);
    m_notebook->AddPage(queuePanel, browserTr("Queue"), false);

    m_splitter->SplitHorizontally(m_browsePanel, m_notebook, 500);
    rowSizer->Add(m_splitter, 1, wxEXPAND, 0);
    // Done after AddPage, when the notebook has the panes that hold its pages. The border flags
    // take effect with the Update() below.
    wxAuiPaneInfoArray& panes = notebook->paneManager().GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) panes[i].PaneBorder(false);
    notebook->paneManager().Update();
    // With gravity 1.0 the upper pane takes the whole change when the window is resized, so the
    // log and queue keep their height.
    m_splitter->SetSashGravity(1.0);

    // Placed by the sizer and not given to SetStatusBar, so the frame's own SetStatusText and
    // GetStatusBar do not reach it: write through m_statusBar. Field 0 holds the current path or
    // the waiting notice, field 1 the number of items.
    m_statusBar = new wxStatusBar(this, ID_BROWSER_STATUSBAR, wxSTB_SIZEGRIP | wxNO_BORDER, "statusBar");
    m_statusBar->SetFieldsCount(2);
    frameSizer->Add(m_statusBar, 0, wxEXPAND, 0);

    // Column numbers are written out where rows are filled: showListing uses 1 for the sharing
    // mark, 2 for the date and 3 for the size, and updateQueue uses 0 for the status, 1 for the
    // name and 2 for the full path. A new column in between means changing those calls as well.
    m_listCtrl->InsertColumn(0, browserTr("Name"), wxLIST_FORMAT_LEFT, 260);
    m_listCtrl->InsertColumn(1, browserTr("Status"), wxLIST_FORMAT_LEFT, 50);
    m_listCtrl->InsertColumn(2, browserTr("Date Modified"), wxLIST_FORMAT_LEFT, 150);
    m_listCtrl->InsertColumn(3, browserTr("Size"), wxLIST_FORMAT_RIGHT, 100);
    m_queueList->InsertColumn(0, browserTr("Status"), wxLIST_FORMAT_LEFT, 150);
    m_queueList->InsertColumn(1, browserTr("Name"), wxLIST_FORMAT_LEFT, 260);
    m_queueList->InsertColumn(2, browserTr("Full Path"), wxLIST_FORMAT_LEFT, 300);

    auto* menuBar = new wxMenuBar;
    auto* view = new wxMenu;
    // The part after the tab is the accelerator. It is added outside the translated text, so a
    // translation cannot change or lose the key.
    view->Append(ID_BROWSER_REFRESH, browserTr("&Refresh") + "\tF5");
    view->AppendSeparator();
    view->AppendCheckItem(ID_BROWSER_LOGS_AND_QUEUES, browserTr("Logs and Queues"))->Check(true);
    view->Append(ID_BROWSER_CLEAR_QUEUE, browserTr("Clear Queue"));
    view->Append(ID_BROWSER_CLEAR_LOG, browserTr("Clear Log"));
    menuBar->Append(view, browserTr("View"));
    auto* edit = new wxMenu;
    edit->Append(ID_BROWSER_COPY, browserTr("Copy") + "\tCtrl-C",
                 browserTr("Copy the selected items to the clipboard"));
    edit->Append(ID_BROWSER_CUT, browserTr("Cut") + "\tCtrl-X",
                 browserTr("Move the selected items to the clipboard"));
    edit->Append(ID_BROWSER_PASTE, browserTr("Paste") + "\tCtrl-V",
                 browserTr("Paste the contents of the clipboard in the current location"));
    edit->AppendSeparator();
    edit->Append(ID_BROWSER_DELETE, browserTr("Delete") + "\tDELETE", browserTr("Delete the selected item"));
    edit->Append(ID_BROWSER_RENAME, browserTr("Rename") + "\tF2", browserTr("Rename the selected item"));
    menuBar->Append(edit, browserTr("Edit"));
    m_favoritesMenu = new wxMenu;
    menuBar->Append(m_favoritesMenu, browserTr("Favorites"));
    SetMenuBar(menuBar);
}

// The line break keeps the two parts apart: without it, server "x1" with profile "2" and server
// "x" with profile "12" would both give "x12". Show compares the result with m_account to see
// whether the account has changed since initBrowser ran.
std::string CloudBrowser::accountKey() const {
    KwAppRunner* runner = wxGetApp().runner;
    return runner ? runner->getServerUrl() + "\n" + runner->getProfile() : std::string();
}

// Called by the constructor, and again by Show when the account changed or its sign-in failed. It
// first empties the controls, models, cache and pending jobs of the account before, then starts
// the sign-in with the first reads, and returns without waiting for them.
void CloudBrowser::initBrowser() {
    // The reads of the account before: a reply still on its way is not this account's.
    m_loader.reset();
    // Replies already in the event queue when the loader goes are still delivered. With their
    // tickets taken out here, onServerReply finds nothing for them and drops them; m_lastTicket is
    // not set back, so an old ticket cannot match a new read.
    m_reads.clear();
    m_pendingNavigation.reset();
    m_fileListTicket = 0;
    m_rootTicket = 0;
    m_favoritesTicket = 0;
    m_signingIn = false;
    m_listCtrl->DeleteAllItems();
    m_treeCtrl->DeleteAllItems();
    auto* rootData = new MyBrowserTreeItemData("/");
    m_treeCtrl->AddRoot("Root", 0, 0, rootData);
    m_queueList->DeleteAllItems();
    m_queueModel.clear();
    m_logText->SetValue(wxEmptyString);
    m_records.clear();
    m_metaRecords.clear();
    m_currentPath.clear();
    m_navigating = false;
    m_clipboard = BrowserClipboard();
    m_history.clear();
    // The old account's favourites would open folders the new one does not have.
    clearFavorites();

    KwAppRunner* runner = wxGetApp().runner;
    m_accountRecords = runner ? runner->getConfigRecords() : Nimbrel::SAXRecordList();
    m_account = accountKey();
    m_shownSinceSignIn = false;
    // What the store holds belongs to the account it was used for.
    m_store.clearCache();
    m_store.clearPendingJobs();
    m_store.useConnector(nullptr);
    // The old pool may still be running transfers. It is put aside instead of waited for, so the
    // window is not held here; the destructor and closeForGood wait for it later.
    if (m_jobPool) m_retiredPools.push_back(std::move(m_jobPool));
    // The pool gets the session of the sign-in below once it is through.
    m_jobPool.reset(new KwSimulWorker(this, 3, m_accountRecords));

    // Without an account there is nothing to ask, so the refusal is handled directly in this call.
    // m_loader stays empty, and listings asked for later are answered by askListing itself with a
    // failed reply.
    if (m_accountRecords.empty()) {
        BrowserReply refused;
        refused.kind = BrowserReply::Kind::SignIn;
        signInReplied(refused);
    } else {
        // Replies come on the loader's thread: they reach the window as thread events.
        m_loader.reset(new BrowserLoader(m_accountRecords,
                                         [this](const BrowserReply& reply) { postServerReply(reply); }));
        m_signingIn = true;
        // Where the busy notice stood: the window is not held meanwhile.
        m_statusBar->SetStatusText(browserTr("Please wait..."), 0);
        // The sign-in, the root listing and the favourites each get a ticket and go to the loader
        // in one call. Marking the root as loading keeps loadTreeNode from asking for "/" a second
        // time, and it is how findLoadingNodes recognises the root when its listing arrives.
        const std::uint64_t signIn = awaitRead({ServerRead::For::SignIn, "", false, false});
        rootData->loading = true;
        m_rootTicket = awaitRead({ServerRead::For::TreeNode, "/", true, false});
        m_favoritesTicket = awaitRead({ServerRead::For::Favourites, "", false, false});
        m_loader->open(signIn, "/", m_rootTicket, m_favoritesTicket);
    }
    // A one-shot timer that OnTimer starts again after each tick. Starting it while it runs just
    // begins the 500 ms anew, so a second initBrowser does not lead to two series of ticks.
    m_timer.StartOnce(500);
}

// The counter is raised before use, so counting from 0 gives 1 as the first ticket. That leaves 0
// free to mean "no read" in m_fileListTicket, m_rootTicket and m_favoritesTicket.
std::uint64_t CloudBrowser::awaitRead(const ServerRead& read) {
    const std::uint64_t ticket = ++m_lastTicket;
    m_reads[ticket] = read;
    return ticket;
}

std::uint64_t CloudBrowser::askListing(const ServerRead& read) {
    const std::uint64_t ticket = awaitRead(read);
    if (m_loader) {
        m_loader->list(read.path, ticket);
    } else {
        // No account to read with: the listing fails, through the event queue as any reply.
        BrowserReply failed;
        failed.ticket = ticket;
        failed.path = read.path;
        // Queued, not handled on the spot: the caller stores the returned ticket, or the waiting
        // navigation, after this call. A reply handled here would come before m_fileListTicket is
        // set and be taken for an outdated one, and resumeNavigation would find nothing to go on
        // with.
        postServerReply(failed);
    }
    return ticket;
}

// Also called on the loader's thread, so it touches no control. wxQueueEvent may be called from
// any thread and takes over the event, which must not be used or deleted afterwards.
void CloudBrowser::postServerReply(const BrowserReply& reply) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_BROWSER_THREAD_EVENT);
    event->SetInt(ServerReply);
    event->SetPayload(reply);
    wxQueueEvent(this, event);
}

void CloudBrowser::onServerReply(const BrowserReply& reply) {
    const auto found = m_reads.find(reply.ticket);
    if (found == m_reads.end()) return;
    // Copied and taken out of the map before it is handled: the handlers may ask for new reads,
    // erase others or show a box that lets further events in, and the iterator would not be good
    // after that. It also means that a second reply with the same ticket is ignored.
    const ServerRead read = found->second;
    m_reads.erase(found);
    switch (read.what) {
        case ServerRead::For::SignIn:
            signInReplied(reply);
            break;
        case ServerRead::For::TreeNode:
            treeNodeListed(read, reply);
            break;
        case ServerRead::For::FileList:
            fileListListed(read, reply);
            break;
        case ServerRead::For::Favourites:
            loadFavorites(reply);
            break;
    }
}

void CloudBrowser::signInReplied(const BrowserReply& reply) {
    m_signingIn = false;
    // On success the root and favourites reads stay in m_reads and their replies are handled when
    // they come. The root's "Getting listing" line is logged here because initBrowser asks the
    // loader directly and not through loadTreeNode, which writes that line for the other nodes.
    if (reply.ok) {
        // The session goes to the window's own connector and the pool's: neither signs in again.
        m_store.useConnector(
            std::make_unique<Nimbrel::MwConnector>(m_accountRecords, false, "Ostrel", reply.cookies));
        boost::shared_ptr<Nimbrel::MwConnector> session(
            new Nimbrel::MwConnector(m_accountRecords, false, "Ostrel", reply.cookies));
        if (m_jobPool) m_jobPool->addConnector(session);
        cbLogMessage(tr("Getting listing for ") + "/");
        return;
    }
    // The root's listing and the favourites are not read without a session, and a navigation
    // waiting for the root goes no further.
    m_reads.erase(m_rootTicket);
    // Erasing a ticket that is not in the map does nothing, which covers the direct call from
    // initBrowser, where both tickets are 0.
    m_reads.erase(m_favoritesTicket);
    m_pendingNavigation.reset();
    endWaitNotice();
    if (MyBrowserTreeItemData* root = browserTreeData(m_treeCtrl, m_treeCtrl->GetRootItem()))
        root->loading = false;
    // Signed out, as a refused sign-in leaves a connector: its next request signs in first.
    if (!m_accountRecords.empty())
        m_store.useConnector(std::make_unique<Nimbrel::MwConnector>(m_accountRecords, false, "Ostrel"));
    browserLogger().error("BROWSER: Authentication Failed or Bad 2FA code");
    // A modal box would hold up the program's end. The state above is put in order first, whether
    // or not the user is told.
    if (wxGetApp().exiting) return;
    prompts().messageBox(browserTr("Failed to Login with credentials, please relogin"), browserTr("Error"),
                         wxOK | wxICON_ERROR, nullptr);
}

void CloudBrowser::endWaitNotice() {
    // Field 0 is shared by the notice and the path. Once a folder is shown it holds that folder's
    // path, which must not be wiped when the root's listing arrives later.
    if (m_currentPath.empty()) m_statusBar->SetStatusText(wxEmptyString, 0);
}

void CloudBrowser::tellSessionLost() {
    // The Log page's line as written, the box in the user's language.
    cbLogMessage("Failed to Login with credentials, please relogin");
    if (wxGetApp().exiting) return;
    prompts().messageBox(browserTr("Failed to Login with credentials, please relogin"), browserTr("Error"),
                         wxOK | wxICON_ERROR, this);
}

// Walks the tree depth first and collects the items that wait for this path. The items are
// gathered before anything is changed, since treeNodeListed then adds and deletes children, which
// would upset a walk still under way. Each level of the recursion has its own cookie.
void CloudBrowser::findLoadingNodes(const wxTreeItemId& item, const std::string& path,
                                    std::vector<wxTreeItemId>& found) {
    MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, item);
    if (data && data->loading && data->path == path) found.push_back(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_treeCtrl->GetFirstChild(item, cookie); child.IsOk();
         child = m_treeCtrl->GetNextChild(item, cookie))
        findLoadingNodes(child, path, found);
}

void CloudBrowser::takeNewSession(const BrowserReply& reply) {
    Nimbrel::MwConnector* connector = m_store.getConnector();
    // A reply that carries cookies passes its session on to the window's own connector, the
    // opposite way to signedIn, which passes a new session to the loader. An empty list leaves the
    // present session alone. The listing handlers call this first, so that the session is taken
    // over even from a listing that failed or is no longer wanted.
    if (connector && !reply.cookies.empty()) connector->useSession(reply.cookies);
}

void CloudBrowser::treeNodeListed(const ServerRead& read, const BrowserReply& reply) {
    takeNewSession(reply);
    if (reply.ok) {
        // Stored before the node is looked for, so that the listing is of use even if the node has
        // gone meanwhile.
        m_store.cacheFileList(reply.path, reply.records, reply.meta);
    } else {
        if (reply.sessionLost) tellSessionLost();
        cbLogMessage(tr("File Listing Failed"));
    }
    // The node asked for it, unless it went meanwhile (its parent listed anew): found by its
    // folder, never by an item that may be gone.
    const wxTreeItemId root = m_treeCtrl->GetRootItem();
    std::vector<wxTreeItemId> nodes;
    if (root.IsOk()) findLoadingNodes(root, read.path, nodes);
    for (const wxTreeItemId& node : nodes) {
        MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, node);
        data->loading = false;
        // Listed even when the listing failed: a refresh asks again.
        data->listed = true;
        if (reply.ok) updateTreeNode(node, reply.records, read.force);
        if (reply.ok && node == root) fitTreePane();
    }
    if (reply.ticket == m_rootTicket) endWaitNotice();
    // Comes after the nodes are marked as listed, so that selectTreePath goes on to the children
    // instead of asking for the same folder again. After a failed listing it finds no child
    // leading to the target and logs that, and the navigation ends there.
    resumeNavigation();
}

void CloudBrowser::fileListListed(const ServerRead& read, const BrowserReply& reply) {
    takeNewSession(reply);
    if (reply.ok) m_store.cacheFileList(reply.path, reply.records, reply.meta);
    // A listing the user has moved on from is kept, not shown.
    if (reply.ticket != m_fileListTicket) return;
    m_fileListTicket = 0;
    // On failure the list, m_records and m_currentPath stay as they were, so the window still
    // shows one folder consistently.
    if (!reply.ok) {
        if (reply.sessionLost) tellSessionLost();
        cbLogMessage(tr("File Listing Failed"));
        return;
    }
    showListing(read.path, reply.records, reply.meta, read.force, read.pushHistory);
}

// The latest navigation wins: one still waiting for a listing is dropped. The way is followed in
// the tree from the root, and the selection made at its end is what lists the folder.
void CloudBrowser::navigateTo(const std::string& target) {
    m_pendingNavigation.reset();
    selectTreePath(target, m_treeCtrl->GetRootItem());
}

void CloudBrowser::resumeNavigation() {
    if (!m_pendingNavigation) return;
    // Copied and cleared first, because selectTreePath may set m_pendingNavigation anew when a
    // deeper node has to be listed. The listing that arrived may also belong to some other node;
    // then the awaited one is still loading, loadTreeNode asks for nothing and the navigation goes
    // back to waiting.
    const PendingNavigation navigation = *m_pendingNavigation;
    m_pendingNavigation.reset();
    // As the navigation began: a step back through the history puts nothing into it.
    const bool navigating = m_navigating;
    m_navigating = navigation.navigating;
    selectTreePath(navigation.target, m_treeCtrl->GetRootItem());
    m_navigating = navigating;
}

void CloudBrowser::fitTreePane() {
    // The tree places its items when it is idle; asking for its best size places them now.
    m_treeCtrl->InvalidateBestSize();
    m_treeCtrl->GetBestSize();
    int widest = 0;
    wxTreeItemIdValue cookie;
    const wxTreeItemId root = m_treeCtrl->GetRootItem();
    for (wxTreeItemId item = m_treeCtrl->GetFirstChild(root, cookie); item.IsOk();
         item = m_treeCtrl->GetNextChild(root, cookie)) {
        wxRect text;
        // GetRight() is the last pixel inside the rectangle, hence the + 1: a text at x 20 with a
        // width of 100 ends at 119 and needs 120 pixels. With 2 pixels of border and the 6 of
        // room, 128 goes to treePaneWidth. An item that is not visible has no rectangle and is
        // left out.
        if (m_treeCtrl->GetBoundingRect(item, text, true)) widest = std::max(widest, text.GetRight() + 1);
    }
    // The pane's border, and a little room between a name and the sash.
    constexpr int kRoomAfterName = 6;
    widest += m_treeCtrl->GetSize().x - m_treeCtrl->GetClientSize().x + kRoomAfterName;
    m_treePaneWidth = treePaneWidth(kTreePaneStandardWidth, widest, GetClientSize().x);
    if (!m_treePaneMoved) m_treeSplitter->SetSashPosition(m_treePaneWidth, true);
}

// Closing normally just hides the window, so the same window may be opened again under another
// account; the key comparison catches that. m_signingIn keeps a sign-in that is still under way
// from being started over.
bool CloudBrowser::Show(bool show) {
    // A window whose sign-in failed tries again when it is opened again (not when it is shown
    // for the first time, right after that sign-in).
    if (show && (accountKey() != m_account || (!m_signingIn && !m_store.isSignedIn() && m_shownSinceSignIn)))
        initBrowser();
    if (show) m_shownSinceSignIn = true;
    return wxFrame::Show(show);
}

// Runs one request through requestSignedIn and returns whether it succeeded. When told is given,
// it comes back true if the user has already been shown the reason, and the caller then leaves out
// its own error box. The cookies from before are kept because a changed session is recognised by
// comparing them with those afterwards. The request runs on the window's thread, so it may use the
// members freely but holds the window while it lasts.
bool CloudBrowser::signedIn(const std::function<bool()>& request, bool* told) {
    Nimbrel::MwConnector* connector = m_store.getConnector();
    const std::vector<Poco::Net::HTTPCookie> before =
        connector ? connector->getCookies() : std::vector<Poco::Net::HTTPCookie>();
    const bool done = requestSignedIn(
        connector, request, this, [this](const std::string& line) { cbLogMessage(line); }, told);
    // Signed in anew: the reads take the new session rather than sign in once more themselves.
    if (connector && m_loader && connector->isAuthenticated() &&
        !sameSession(before, connector->getCookies()))
        m_loader->useSession(connector->getCookies());
    return done;
}

void CloudBrowser::closeForGood() {
    // A read in flight is cut off: a server that does not answer never holds the program's end.
    m_loader.reset();
    m_reads.clear();
    m_cancel.exchange(true);
    // The window lives on after this method until its deferred deletion, and a tick in that time
    // would start handing out jobs again.
    m_timer.Stop();
    // Jobs not started yet would otherwise run for an account that is no longer in use.
    m_store.clearPendingJobs();
    if (m_jobPool) m_jobPool->waitForAllJobs();
    for (auto& pool : m_retiredPools) pool->waitForAllJobs();
    if (wxGetApp().fileBrowser == this) wxGetApp().fileBrowser = nullptr;
    // For a frame, Destroy() puts off the deletion until pending events are handled. The
    // destructor then goes through the same steps again, with no loader left and the jobs already
    // finished.
    Destroy();
}

std::string CloudBrowser::tr(const std::string& text) { return wxGetApp().translateStd(text); }

// Writes to a control and so belongs on the window's thread; job threads send a LogLine event
// instead. An exception ends in the program's log, so that a line that cannot be shown does not
// break off the command that wrote it.
void CloudBrowser::cbLogMessage(const std::string& text) {
    try {
        // Cut at a character boundary: a cut inside a character would lose the whole line.
        const std::string line = shownDates()->text(Poco::Timestamp()) + " " + utf8Prefix(text, 1023);
        m_logText->AppendText(browserWx(line) + "\n");
    } catch (...) {
        browserLogger().error("BROWSER: Exception in  cbLogMessage ");
    }
}

// ---- Browsing ------------------------------------------------------------------------------------

std::string CloudBrowser::dateText(const Nimbrel::SAXRecord& record) const {
    // A record without an epoch gives an empty cell, even if it has a "modified" text; that text
    // is just passed along with the epoch.
    const std::string epoch = Nimbrel::recordValue(record, "modifiedepoch");
    return epoch.empty() ? "" : shownEpochDate(epoch, Nimbrel::recordValue(record, "modified"));
}

// Shows the folder at once from the cache, or asks for it and returns; the list then keeps its old
// content until fileListListed gets the reply. With force the cache is passed over and the
// folder's tree node is renewed as well.
void CloudBrowser::listFolder(const std::string& path, bool force) {
    cbLogMessage(tr("Getting listing for ") + path);
    // Taken now and sent along with the read: m_navigating is true during the navigating call
    // alone and would be false again when the reply arrives, and a step back through the history
    // would then be recorded as a new visit.
    const bool push = !m_navigating;
    Nimbrel::SAXRecordList records, meta;
    if (!force && m_store.getCachedFileList(path, records, meta)) {
        // A listing of another folder still on its way would replace this one.
        m_fileListTicket = 0;
        showListing(path, records, meta, force, push);
        return;
    }
    // Dropped before asking, so that if the new listing fails, the outdated one is not served from
    // the cache at the next visit.
    if (force) m_store.removeFromCache(path);
    m_fileListTicket = askListing({ServerRead::For::FileList, path, force, push});
}

void CloudBrowser::showListing(const std::string& path, const Nimbrel::SAXRecordList& records,
                               const Nimbrel::SAXRecordList& meta, bool force, bool push) {
    m_listCtrl->DeleteAllItems();
    // The rows and m_records are replaced together: each row carries the index of its record as
    // item data, and the selection, the menus and the commands find their records by it. Rows or
    // indexes taken before this point mean nothing afterwards.
    m_records = records;
    m_metaRecords = meta;
    if (force) {
        // The folder's node gets the child folders of the new listing; another node's stay.
        const wxTreeItemId selected = m_treeCtrl->GetSelection();
        MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, selected);
        if (data && data->listed && !data->loading && data->path == path)
            updateTreeNode(selected, m_records, true);
    }
    cbLogMessage(tr("Completed listing with ") + std::to_string(m_records.size()) + tr(" items"));
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        const auto& record = m_records[i];
        // The row number that InsertItem returns is used for the other cells, while the item data
        // keeps the record's index. Reading records through the item data stays right even where
        // the two differ.
        const long row = m_listCtrl->InsertItem(
            static_cast<long>(i), browserWx(Nimbrel::recordValue(record, "name")), listIconFor(record));
        wxListItem status;
        status.SetId(row);
        status.SetColumn(1);
        status.SetText(wxEmptyString);
        status.SetImage(sharedIconFor(record));
        m_listCtrl->SetItem(status);
        m_listCtrl->SetItem(row, 2, browserWx(dateText(record)));
        m_listCtrl->SetItem(row, 3, browserWx(shownSizeText(Nimbrel::recordValue(record, "size"))));
        m_listCtrl->SetItemData(row, static_cast<long>(i));
    }
    widenColumnsToFit(m_listCtrl, {1, 2, 3});
    m_currentPath = path;
    if (push) pushHistory(m_currentPath);
    m_statusBar->SetStatusText(browserWx(m_currentPath), 0);
    m_statusBar->SetStatusText(wxString::Format("%zu", m_records.size()) + browserTr(" items"), 1);
}

// Returns true when the children are in the tree on return, which is the case for a cached
// listing. False means that they are on their way or were already asked for; treeNodeListed will
// add them.
bool CloudBrowser::loadTreeNode(const wxTreeItemId& item, const std::string& path, bool force) {
    MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, item);
    // Asked for already: it comes once.
    if (data && data->loading) return false;
    if (!path.empty()) cbLogMessage(tr("Getting listing for ") + path);
    Nimbrel::SAXRecordList records, meta;
    if (!force && m_store.getCachedFileList(path, records, meta)) {
        updateTreeNode(item, records, force);
        if (data) data->listed = true;
        return true;
    }
    if (force) m_store.removeFromCache(path);
    // treeNodeListed finds the node by this flag and its path. Without the flag the reply would be
    // cached but no node filled.
    if (data) data->loading = true;
    askListing({ServerRead::For::TreeNode, path, force, false});
    return false;
}

// Without force the children are appended to what is there, so the node must not have been filled
// before, or its folders would show twice. With force the old children are deleted, and with them
// their data and everything listed below them.
void CloudBrowser::updateTreeNode(const wxTreeItemId& item, const Nimbrel::SAXRecordList& records,
                                  bool force) {
    if (force) m_treeCtrl->DeleteChildren(item);
    // The server names the folders at the top (the user's files, the shares, the network folders)
    // with the program's own English names: shown in the user's language.
    static const char* const kTopFolders[] = {N_("My Files"), N_("Shared with Me"), N_("Network Folders")};
    const bool top = item == m_treeCtrl->GetRootItem();
    for (const auto& record : records) {
        if (Nimbrel::recordValue(record, "type") != "dir") continue;
        const std::string name = Nimbrel::recordValue(record, "name");
        wxString shown = browserWx(name);
        for (const char* own : kTopFolders)
            if (top && name == own) shown = browserTr(own);
        const wxTreeItemId child = m_treeCtrl->AppendItem(
            item, shown, 0, 0, new MyBrowserTreeItemData(Nimbrel::recordValue(record, "path")));
        // Shows the expander although nothing is known about the child's content yet; opening it
        // brings OnTreeItemExpanding, which asks for the listing. Without this a new folder could
        // not be opened in the tree.
        m_treeCtrl->SetItemHasChildren(child, true);
    }
}

// Goes one level down at each step. For "/Docs/Work" it starts at the root, finds "/Docs" on the
// way and calls itself for that node, where the child "/Docs/Work" matches and is selected. A node
// that is not listed yet stops it, and resumeNavigation starts again from the root later. The
// target "/" does nothing, as the root is hidden and cannot be chosen.
void CloudBrowser::selectTreePath(const std::string& target, const wxTreeItemId& item) {
    MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, item);
    if (!data || target == data->path) return;
    if (!data->listed && !loadTreeNode(item, data->path, false)) {
        // The rest of the way once the node's listing is there.
        m_pendingNavigation = PendingNavigation{target, m_navigating};
        return;
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_treeCtrl->GetFirstChild(item, cookie); child.IsOk();
         child = m_treeCtrl->GetNextChild(item, cookie)) {
        MyBrowserTreeItemData* childData = browserTreeData(m_treeCtrl, child);
        if (!childData) continue;
        if (childData->path == target) {
            // SelectItem runs OnTreeSelChanged before it returns. The flag tells that handler that
            // this is not the user's click, which would drop a waiting navigation.
            m_selectingByPath = true;
            m_treeCtrl->SelectItem(child);
            m_selectingByPath = false;
            m_treeCtrl->EnsureVisible(child);
            return;
        }
        if (isOnTheWay(childData->path, target)) {
            selectTreePath(target, child);
            return;
        }
    }
    // Reached when the node is listed but none of its children is the target or leads to it. The
    // refresh is posted, not called, so that it runs after the present handler has returned and
    // m_navigating is back to its former value.
    cbLogMessage(tr("Couldn't find folder, refresh this folder to continue"));
    postTextEvent(RefreshFolder, "");
}

void CloudBrowser::pushHistory(const std::string& path) {
    m_pathText->SetValue(browserWx(path));
    m_history.push(path);
}

namespace {

// A menu with nothing in it opens as an empty box: it says so instead.
void sayWhenEmpty(wxMenu* menu) {
    if (menu->GetMenuItemCount() == 0) menu->Append(wxID_ANY, browserTr("No favorites"))->Enable(false);
}

}  // namespace

// The handlers are unbound first, while m_favorites still knows their ids. loadFavorites numbers
// from ID_FAVORITE_FIRST again, so old bindings would otherwise pile up on the same ids.
// Destroying the item at position 0 until none is left also deletes the submenus.
void CloudBrowser::clearFavorites() {
    for (const auto& favourite : m_favorites)
        Unbind(wxEVT_MENU, &CloudBrowser::OnFavoriteSelected, this, favourite.first);
    m_favorites.clear();
    while (m_favoritesMenu->GetMenuItemCount() > 0)
        m_favoritesMenu->Destroy(m_favoritesMenu->FindItemByPosition(0));
    sayWhenEmpty(m_favoritesMenu);
}

// reply.records holds the lists and reply.entries[i] the entries of list i; a list without entries
// of its own gets a submenu that says it is empty. Ids run on across all lists, so that each entry
// has its own handler and its own path in m_favorites.
void CloudBrowser::loadFavorites(const BrowserReply& reply) {
    clearFavorites();
    // The placeholder goes: the lists take its place.
    if (!reply.records.empty()) m_favoritesMenu->Destroy(m_favoritesMenu->FindItemByPosition(0));
    int id = ID_FAVORITE_FIRST;
    for (std::size_t i = 0; i < reply.records.size(); ++i) {
        const auto& list = reply.records[i];
        auto* submenu = new wxMenu;
        if (i < reply.entries.size()) {
            for (const auto& entry : reply.entries[i]) {
                const std::string path = Nimbrel::recordValue(entry, "path");
                submenu->Append(id, browserWx(Nimbrel::recordValue(entry, "name")), browserWx(path));
                Bind(wxEVT_MENU, &CloudBrowser::OnFavoriteSelected, this, id);
                // A favourite opens a folder: for an entry of type "file" that is the folder in
                // its "dirpath", for other entries their own path.
                m_favorites[id] = Nimbrel::recordValue(entry, "type") == "file"
                                      ? Nimbrel::recordValue(entry, "dirpath")
                                      : path;
                ++id;
            }
        }
        sayWhenEmpty(submenu);
        m_favoritesMenu->AppendSubMenu(submenu, browserWx(Nimbrel::recordValue(list, "name")));
    }
}

std::vector<long> CloudBrowser::selectedRows() const {
    std::vector<long> rows;
    for (long row = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_listCtrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const auto index = static_cast<std::size_t>(m_listCtrl->GetItemData(row));
        // Rows whose index lies beyond m_records are left out here, so that rowName and
        // selectedRecords can use the index without checking it again.
        if (index < m_records.size()) rows.push_back(row);
    }
    return rows;
}

std::vector<Nimbrel::SAXRecord> CloudBrowser::selectedRecords() const {
    std::vector<Nimbrel::SAXRecord> records;
    for (long row : selectedRows())
        records.push_back(m_records[static_cast<std::size_t>(m_listCtrl->GetItemData(row))]);
    return records;
}

// The row must come from selectedRows for the list as it stands now; the index is not checked
// here.
std::string CloudBrowser::rowName(long row) const {
    return Nimbrel::recordValue(m_records[static_cast<std::size_t>(m_listCtrl->GetItemData(row))], "name");
}

std::string CloudBrowser::webEditFolder() const {
    KwAppRunner* runner = wxGetApp().runner;
    return runner ? Brisel::Util::withTrailingSeparator(runner->getDataPath()) + "webedit" : std::string();
}

void CloudBrowser::OnTreeItemExpanding(wxTreeEvent& event) {
    MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, event.GetItem());
    // A node is asked for once: after its first listing, even a failed one, opening it again shows
    // what it has. The node opens at once, and its children appear when the reply comes.
    if (data && !data->listed) loadTreeNode(event.GetItem(), data->path, false);
}

void CloudBrowser::OnTreeSelChanged(wxTreeEvent& event) {
    // The user's own choice of a folder: a navigation still waiting would take it away.
    if (!m_selectingByPath) m_pendingNavigation.reset();
    if (MyBrowserTreeItemData* data = browserTreeData(m_treeCtrl, event.GetItem()))
        listFolder(data->path, false);
}

void CloudBrowser::OnListItemActivated(wxListEvent& event) {
    const auto index = static_cast<std::size_t>(m_listCtrl->GetItemData(event.GetIndex()));
    if (index >= m_records.size()) return;
    // A copy, which stays good if a new listing replaces m_records in the meantime. A folder is
    // opened through the tree, so that the selection there and the list show the same place; a
    // file is fetched for editing.
    const Nimbrel::SAXRecord record = m_records[index];
    const std::string name = Nimbrel::recordValue(record, "name");
    if (Nimbrel::recordValue(record, "type") == "dir") {
        navigateTo(childServerPath(m_currentPath, name));
        return;
    }
    const bool ok = signedIn(
        [&] { return m_store.downloadForEditing(webEditFolder(), childServerPath(m_currentPath, name)); });
    cbLogMessage(tr("Quick Edit Item ") + name + tr(ok ? " OK" : " Failed"));
}

void CloudBrowser::OnListItemRightClick(wxListEvent& event) {
    // A click beside the rows names no row (-1): there is nothing to offer.
    if (event.GetIndex() < 0) return;
    const auto index = static_cast<std::size_t>(m_listCtrl->GetItemData(event.GetIndex()));
    if (index >= m_records.size()) return;
    // Labels are marked for translation here and translated when the menu is built. An id that
    // contextMenuEntries can return must have its entry in this table, because labels.at() throws
    // for one it does not know.
    static const std::map<int, std::pair<const char*, const char*>> labels = {
        {ID_CONTEXT_QUICK_EDIT, {N_("Quick Edit"), "./cbquickedit.png"}},
        {ID_CONTEXT_DOWNLOAD, {N_("Download"), "./cbdownload.png"}},
        {ID_CONTEXT_DELETE, {N_("Delete"), "./cbdelete.png"}},
        {ID_CONTEXT_LOCK, {N_("Lock"), "./cblock.png"}},
        {ID_CONTEXT_UNLOCK, {N_("Unlock"), "./cbunlock.png"}},
        {ID_CONTEXT_PROPERTIES, {N_("Properties"), "./cbproperties.png"}},
    };
    wxMenu menu;
    for (int id : contextMenuEntries(m_records[index], m_metaRecords)) {
        auto* item = new wxMenuItem(&menu, id, browserTr(labels.at(id).first));
        item->SetBitmap(browserImage(labels.at(id).second, wxART_EXECUTABLE_FILE));
        menu.Append(item);
    }
    // The event's point is in the list's own coordinates; the menu is placed in the browser's.
    if (menu.GetMenuItemCount() > 0)
        prompts().popupMenu(menu, ScreenToClient(m_listCtrl->ClientToScreen(event.GetPoint())), this);
}

void CloudBrowser::OnMenuOpen(wxMenuEvent& event) {
    wxMenu* menu = event.GetMenu();
    wxMenuBar* bar = GetMenuBar();
    if (!menu || !bar || m_metaRecords.empty()) return;
    // The menu is recognised by its translated title, so this text must stay the same as the one
    // in createControls. Without folder records the method returns earlier, and the entries keep
    // the state they had.
    const int edit = bar->FindMenu(browserTr("Edit"));
    if (edit == wxNOT_FOUND || bar->GetMenu(static_cast<size_t>(edit)) != menu) return;
    const EditMenuState state = editMenuState(m_metaRecords, selectedRecords());
    bar->Enable(ID_BROWSER_CUT, state.cut);
    bar->Enable(ID_BROWSER_COPY, state.copy);
    bar->Enable(ID_BROWSER_PASTE, state.paste);
    bar->Enable(ID_BROWSER_DELETE, state.remove);
    bar->Enable(ID_BROWSER_RENAME, state.rename);
}

void CloudBrowser::OnRefresh(wxCommandEvent&) {
    if (m_currentPath.empty()) return;
    // Empties the whole cache, not just this folder's listing, so other folders are read afresh
    // too when the list next shows them.
    m_store.clearCache();
    listFolder(m_currentPath, true);
}

// The flag covers the whole call because a listed target is selected, and listFolder called,
// before navigateTo returns. If a listing has to come first, the flag travels in
// m_pendingNavigation. Otherwise the entry just stepped to would be recorded as a new visit.
void CloudBrowser::showHistoryEntry(const std::string& path) {
    m_pathText->SetValue(browserWx(path));
    m_navigating = true;
    navigateTo(path);
    m_navigating = false;
}

void CloudBrowser::OnBack(wxCommandEvent&) {
    std::string path;
    if (m_history.back(path)) showHistoryEntry(path);
}

void CloudBrowser::OnForward(wxCommandEvent&) {
    std::string path;
    if (m_history.forward(path)) showHistoryEntry(path);
}

void CloudBrowser::OnPathEntered(wxCommandEvent&) {
    const std::string path = browserUtf8(m_pathText->GetValue());
    // The flag keeps listFolder from recording the folder, since the typed path is put into the
    // history here, at once. Without it the same visit would go in twice. OnFavoriteSelected works
    // the same way.
    m_navigating = true;
    navigateTo(path);
    m_navigating = false;
    pushHistory(path);
}

void CloudBrowser::OnFavoriteSelected(wxCommandEvent& event) {
    const auto found = m_favorites.find(event.GetId());
    if (found == m_favorites.end()) return;
    const std::string path = found->second;
    m_navigating = true;
    navigateTo(path);
    m_navigating = false;
    m_pathText->SetValue(browserWx(path));
    pushHistory(path);
}

// ---- File operations -----------------------------------------------------------------------------

void CloudBrowser::fillClipboard(const std::string& operation, const std::string& logText) {
    // The old content is dropped even if nothing is selected; the operation then stays empty and
    // OnPaste says that there is nothing to paste. Full server paths are kept, so that the items
    // can be pasted after moving to another folder.
    m_clipboard = BrowserClipboard();
    for (long row : selectedRows()) {
        const std::string path = childServerPath(m_currentPath, rowName(row));
        cbLogMessage(tr(logText) + path + " ");
        m_clipboard.paths.push_back(path);
    }
    if (!m_clipboard.paths.empty()) m_clipboard.operation = operation;
}

void CloudBrowser::OnCopy(wxCommandEvent&) { fillClipboard("copy", N_("Copied Item: ")); }

void CloudBrowser::OnCut(wxCommandEvent&) { fillClipboard("cut", N_("Cut Item: ")); }

void CloudBrowser::OnPaste(wxCommandEvent&) {
    if (m_clipboard.paths.empty()) {
        prompts().messageBox(browserTr("No items to Paste"), browserTr("Error"), wxOK | wxICON_ERROR,
                             nullptr);
        return;
    }
    const bool copy = m_clipboard.operation == "copy";
    if (!copy && m_clipboard.operation != "cut") {
        prompts().messageBox(browserTr("Unknown operation"), browserTr("Error"), wxOK | wxICON_ERROR,
                             nullptr);
        return;
    }
    for (const auto& path : m_clipboard.paths) {
        std::string name, folder;
        // Splits "/Docs/a.txt" into the name "a.txt" and its folder, which is then brought to the
        // form "/Docs" without the closing separator, for copyFile and for the cache below.
        Brisel::Util::splitRemotePath(path, name, folder);
        folder = Brisel::Util::withoutTrailingSeparator(folder);
        bool told = false;
        const bool ok = signedIn(
            [&] {
                // The notice lives as long as the request itself, so it is gone before signedIn
                // returns and before an error box is shown here.
                auto busy = prompts().busy(browserTr("Please wait..."), this);
                return copy ? m_store.copyFile(folder, name, m_currentPath)
                            : m_store.renameOrMove(path, childServerPath(m_currentPath, name));
            },
            &told);
        // The first failure ends the paste: items before it stay copied or moved, and those after
        // it are not tried.
        if (!ok) {
            if (!told)
                prompts().messageBox(
                    browserWx(tr(copy ? "Failed Copy: " : "Failed Move: ") + m_store.takeLastError()),
                    browserTr("Error"), wxOK | wxICON_ERROR, nullptr);
            return;
        }
        // A move changes the folder the item came from, so its cached listing is out of date. A
        // copy leaves that folder as it was. The folder pasted into is read again by the refresh
        // at the end.
        if (!copy) m_store.removeFromCache(folder);
        cbLogMessage(tr(copy ? "Copy Item: " : "Moved Item: ") + path + tr(" to ") + m_currentPath +
                     tr(" OK"));
    }
    postTextEvent(RefreshFolder, "");
}

void CloudBrowser::OnCreateFolder(wxCommandEvent&) {
    // The seam answers an empty text for Cancel; an empty name entered with OK is the same here.
    const wxString entered =
        prompts().textEntry(browserTr("Folder Name"), browserTr("Create Folder"), wxEmptyString, this);
    if (entered.empty()) return;
    const std::string name = browserUtf8(entered);
    cbLogMessage(tr("Creating Folder ") + name);
    bool told = false;
    if (signedIn([&] { return m_store.createFolder(m_currentPath, name); }, &told)) {
        cbLogMessage(tr("Creating Folder ") + name + tr(" Success"));
        // Forced, because the cached listing lacks the new folder; force also brings it into the
        // tree below the selected node.
        listFolder(m_currentPath, true);
        return;
    }
    cbLogMessage(tr("Creating Folder ") + name + tr(" Failed"));
    if (!told)
        prompts().messageBox(browserTr("Error Creating Folder: ") + browserWx(m_store.takeLastError()),
                             browserTr("Error"), wxOK | wxCENTRE, nullptr);
}

void CloudBrowser::OnDelete(wxCommandEvent&) {
    const std::vector<long> rows = selectedRows();
    if (rows.empty()) return;
    if (prompts().messageBox(browserTr("Are you sure you want to delete the selected item(s)"),
                             browserTr("Confirm?"), wxYES_NO | wxICON_QUESTION, nullptr) != wxYES)
        return;
    // The names are fixed before the first request, as row numbers hold just until the list is
    // filled again. Unlike a paste, a failed item does not stop the others, and the folder is
    // listed once after the last.
    std::vector<std::string> names;
    for (long row : rows) names.push_back(rowName(row));
    for (const auto& name : names) {
        cbLogMessage(tr("Delete ") + name);
        const bool ok = signedIn([&] { return m_store.deleteFile(m_currentPath, name); });
        cbLogMessage(tr("Delete Item ") + name + tr(ok ? " OK" : " Failed"));
    }
    listFolder(m_currentPath, true);
}

void CloudBrowser::OnRename(wxCommandEvent&) {
    const std::vector<long> rows = selectedRows();
    // Exactly one item: with none or several selected, a single new name would have no clear
    // meaning.
    if (rows.size() != 1) {
        prompts().messageBox(browserTr("You need to select one item to rename"), browserTr("Error"),
                             wxOK | wxICON_ERROR, nullptr);
        return;
    }
    const std::string oldName = rowName(rows.front());
    const wxString entered =
        prompts().textEntry(browserTr("New Name"), browserTr("Rename"), browserWx(oldName), this);
    if (entered.empty()) return;
    const std::string newName = browserUtf8(entered);
    const std::string from = childServerPath(m_currentPath, oldName);
    const std::string to = childServerPath(m_currentPath, newName);
    bool told = false;
    if (signedIn(
            [&] {
                auto busy = prompts().busy(browserTr("Please wait..."), this);
                return m_store.renameFile(m_currentPath, oldName, newName);
            },
            &told)) {
        cbLogMessage(tr("Item Renamed ") + from + tr(" to ") + to + tr(" OK"));
        postTextEvent(RefreshFolder, "");
        return;
    }
    cbLogMessage(tr("Item Renamed ") + from + tr(" to ") + to + tr(" Failed"));
    if (!told)
        prompts().messageBox(browserTr("Rename Failed: ") + browserWx(m_store.takeLastError()),
                             browserTr("Error"), wxOK | wxICON_ERROR, nullptr);
}

// Applies the action to each selected item in turn and logs its outcome; a failure does not keep
// the rest from being tried. The verb arrives untranslated, marked with N_ by the callers, and is
// translated here for the log.
void CloudBrowser::actOnSelectedRows(const std::string& verb,
                                     const std::function<bool(const std::string& path)>& action) {
    for (long row : selectedRows()) {
        const std::string name = rowName(row);
        cbLogMessage(tr(verb) + " " + name);
        const bool ok = signedIn([&] { return action(childServerPath(m_currentPath, name)); });
        cbLogMessage(tr(verb) + tr(" Item ") + name + tr(ok ? " OK" : " Failed"));
    }
}

void CloudBrowser::OnLock(wxCommandEvent&) {
    actOnSelectedRows(N_("Lock"), [this](const std::string& path) { return m_store.lockFile(path); });
}

void CloudBrowser::OnUnlock(wxCommandEvent&) {
    actOnSelectedRows(N_("UnLock"), [this](const std::string& path) { return m_store.unlockFile(path); });
}

void CloudBrowser::OnQuickEdit(wxCommandEvent&) {
    actOnSelectedRows(N_("Quick Edit"), [this](const std::string& path) {
        return m_store.downloadForEditing(webEditFolder(), path);
    });
}

void CloudBrowser::OnProperties(wxCommandEvent&) {
    const std::vector<long> rows = selectedRows();
    if (rows.empty()) return;
    // With several items selected, the properties of the first one are shown.
    const std::string name = rowName(rows.front());
    cbLogMessage(tr("Display Properties for ") + name);
    postGuiEvent(GUI_SHOW_PROPERTIES, childServerPath(m_currentPath, name), 1);
}

// ---- Transfer commands ---------------------------------------------------------------------------

void CloudBrowser::OnDownload(wxCommandEvent&) {
    const std::string folder =
        browserUtf8(prompts().folderChooser(browserTr("Choose Folder to Save to"), wxEmptyString, nullptr));
    if (folder.empty()) return;
    for (const auto& record : selectedRecords()) {
        const std::string name = Nimbrel::recordValue(record, "name");
        cbLogMessage(tr("Download ") + name);
        ActiveThreadContext job;
        std::string why;
        if (!buildDownloadJob(m_currentPath, record, folder, job, why)) {
            // A server name that cannot be a local one: the row says so, nothing is written.
            const std::string remote = childServerPath(m_currentPath, name);
            postQueueData({AddRow, name, remote, "Failed Download"});
            cbLogMessage(tr("Download: ") + remote + tr(" Failed. ") + why);
            continue;
        }
        // The row is announced before the job is made available. Events are handled in the order
        // they were posted, so the row is in the queue before the job's first report about it
        // arrives.
        postJobQueued(job);
        m_store.addPendingJob(job);
    }
}

// Serves the file chooser and the drop of files. A path that stat cannot read is passed over
// without a queue row. A folder is given the size 0, while a file of 5 MiB gets 5242880. The try
// block is inside the loop, so that an exception on one path does not keep the others from being
// queued.
void CloudBrowser::queueUploads(const std::vector<std::string>& paths, const std::string& failureText) {
    for (const auto& path : paths) {
        cbLogMessage(tr("Upload: ") + path + tr(" to ") + m_currentPath);
        try {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) continue;
            const std::int64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::int64_t>(info.st_size);
            const ActiveThreadContext job = buildUploadJob(m_currentPath, path, size);
            postJobQueued(job);
            m_store.addPendingJob(job);
        } catch (...) {
            cbLogMessage(failureText + path);
        }
    }
}

void CloudBrowser::OnUploadFile(wxCommandEvent&) {
    const wxString chosen =
        prompts().fileChooser(browserTr("Choose File to Upload"), wxEmptyString, wxEmptyString, wxEmptyString,
                              wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE, this);
    if (chosen.empty()) return;
    std::vector<std::string> paths;
    // Several chosen files come back as one text with a line for each: "/a/x.txt" and "/a/y.txt"
    // joined by a line break become two paths.
    Poco::StringTokenizer lines(browserUtf8(chosen), "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    paths.assign(lines.begin(), lines.end());
    queueUploads(paths, "Unknown Exception for Uploading file: ");
}

void CloudBrowser::OnUploadFolder(wxCommandEvent&) {
    const std::string folder =
        browserUtf8(prompts().folderChooser(browserTr("Choose Folder to Upload"), wxEmptyString, nullptr));
    if (folder.empty()) return;
    cbLogMessage(tr("Uploading Folder ") + folder);
    const ActiveThreadContext job = buildUploadJob(m_currentPath, folder, 0);
    postJobQueued(job);
    m_store.addPendingJob(job);
}

// ---- Queue and jobs -------------------------------------------------------------------------------

TransferResult CloudBrowser::startJob(const ActiveThreadContext& job) { return m_transferMethod(job); }

// The constructor hands this to m_transferMethod, and startJob runs it from there. The reporter
// and the transfer object are made anew for each call, so jobs running at the same time share just
// the window and its m_cancel flag here. Since it runs for the job threads, no control may be
// touched in it.
ActiveThreadContext CloudBrowser::transferFile(const ActiveThreadContext& job) {
    BrowserWindowReporter reporter(this);
    BrowserTransfers transfers(reporter, &m_cancel);
    return transfers.transferFile(job);
}

void CloudBrowser::postJobQueued(const ActiveThreadContext& job) { postQueueData(queuedRow(job)); }

void CloudBrowser::postQueueData(const CBQueueData& data) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_BROWSER_THREAD_EVENT);
    event->SetInt(QueueData);
    event->SetPayload(data);
    wxQueueEvent(this, event);
}

void CloudBrowser::postTextEvent(int kind, const std::string& text) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_BROWSER_THREAD_EVENT);
    event->SetInt(kind);
    event->SetString(browserWx(text));
    wxQueueEvent(this, event);
}

// The event's number says what it carries and must match what the post methods put in: a text for
// RefreshFolder and LogLine, and the exact type given to SetPayload for the other two, as
// GetPayload must name the same one. A refresh asked for before any folder is shown is ignored.
void CloudBrowser::OnThreadEvent(wxThreadEvent& event) {
    switch (event.GetInt()) {
        case RefreshFolder:
            if (!m_currentPath.empty()) listFolder(m_currentPath, true);
            break;
        case LogLine:
            cbLogMessage(browserUtf8(event.GetString()));
            break;
        case QueueData:
            updateQueue(event.GetPayload<CBQueueData>());
            break;
        case ServerReply:
            onServerReply(event.GetPayload<BrowserReply>());
            break;
        default:
            break;
    }
}

void CloudBrowser::updateQueue(const CBQueueData& data) {
    // The model decides and the control follows, so both must hold the same rows in the same
    // order. Removed rows are deleted in the order given, and each deletion moves the rows below
    // it up: rows 1 and 3 must come as 3, 1 or as 1, 2. The changed rows are numbered as they
    // stand after the deletions.
    const QueueChange change = m_queueModel.apply(data);
    if (change.added >= 0) {
        const long row = m_queueList->InsertItem(change.added, browserWx(data.status));
        m_queueList->SetItem(row, 1, browserWx(data.name));
        m_queueList->SetItem(row, 2, browserWx(data.fullPath));
        m_queueList->SetItemData(row, change.added);
    }
    for (std::size_t row : change.removed) m_queueList->DeleteItem(static_cast<long>(row));
    for (std::size_t row : change.changed)
        m_queueList->SetItem(static_cast<long>(row), 0, browserWx(data.status));
}

void CloudBrowser::startPendingJobs() {
    if (m_jobPool) m_store.startPendingJob(*m_jobPool);
}

void CloudBrowser::OnTimer(wxTimerEvent&) {
    // Returning without starting the timer again ends the ticks for good once the program is
    // exiting.
    if (wxGetApp().exiting) return;
    startPendingJobs();
    m_timer.StartOnce(500);
}

void CloudBrowser::OnToggleLogsAndQueues(wxCommandEvent&) {
    // Goes by the splitter's state and not by the menu's check mark. Unsplit hides the notebook
    // without deleting it, so the log and the queue go on being filled and are back when it is
    // split again.
    if (m_splitter->IsSplit())
        m_splitter->Unsplit(m_notebook);
    else
        m_splitter->SplitHorizontally(m_browsePanel, m_notebook, 500);
}

void CloudBrowser::OnClearQueue(wxCommandEvent&) {
    // List and model are emptied together, since updateQueue uses the model's row numbers directly
    // on the list.
    m_queueList->DeleteAllItems();
    m_queueModel.clear();
}

void CloudBrowser::OnClearLog(wxCommandEvent&) { m_logText->SetValue(wxEmptyString); }

// ---- Drag and drop --------------------------------------------------------------------------------

void CloudBrowser::highlightDropTarget() {
    m_listCtrl->SetBackgroundColour(browserHighlight(dropHighlightColour(m_currentPath, m_metaRecords)));
    m_listCtrl->Refresh(true);
}

void CloudBrowser::clearDropHighlight() {
    m_listCtrl->SetBackgroundColour(browserHighlight("White"));
    m_listCtrl->Refresh(true);
}

bool CloudBrowser::dropFiles(const wxArrayString& names) {
    // Cleared here as well as in OnLeave, so the normal background comes back whether or not the
    // toolkit reports a leave when files are dropped.
    clearDropHighlight();
    cbLogMessage(tr("Handle Drag and Drop for ") + std::to_string(names.size()) + tr(" items "));
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(browserUtf8(name));
    queueUploads(paths, "Exception when uploading file ");
    return true;
}

DragOutOutcome CloudBrowser::prepareDragOut() {
    DragOutSteps steps;
    // The download goes through signedIn and runs to its end on the window's thread, because the
    // files must be there before the drag offers them. It gets m_cancel like the transfers of the
    // pool.
    steps.download = [this](const std::string& remote, const std::string& name, const std::string& local,
                            std::string& error) {
        return signedIn([&] { return m_store.downloadFile(remote, name, local, error, &m_cancel); });
    };
    steps.postQueue = [this](const CBQueueData& data) { postQueueData(data); };
    steps.log = [this](const std::string& line) { cbLogMessage(line); };
    // The namespace is written out because this method has the same name and would otherwise hide
    // the function it calls.
    return Brisel::Sync::prepareDragOut(selectedRecords(), m_currentPath, m_dragFolder, steps);
}

void CloudBrowser::OnListBeginDrag(wxListEvent&) {
    if (selectedRows().empty()) return;
    // The data object carries nothing but local paths, so the copies are made before the drag
    // starts. A refused selection starts no drag at all.
    const DragOutOutcome outcome = prepareDragOut();
    if (outcome.refused) {
        prompts().messageBox(
            browserTr("Cannot download directories via drag and drop, please use right-click menu"),
            browserTr("Message"), wxOK | wxCENTRE, nullptr);
        return;
    }
    wxFileDataObject data;
    for (const auto& file : outcome.files) data.AddFile(browserWx(file));
    // The copies stay in the drag's own folder until the next drag or the window goes: the drop
    // target may read them after the drag has returned.
    wxDropSource source(data, this);
    source.DoDragDrop(wxDrag_CopyOnly);
}

// ---- Closing -------------------------------------------------------------------------------------

void CloudBrowser::OnClose(wxCloseEvent&) {
    // The event is not skipped, so the toolkit's own handling, which would destroy the frame, does
    // not run. A hidden window keeps its session, its cache and its running transfers, and Show
    // brings it back as it was.
    if (wxGetApp().exiting) {
        closeForGood();
    } else {
        Hide();
    }
}

}  // namespace Sync
}  // namespace Brisel
