// The remote file browser against the test server: browsing and history, transfers through the
// queue and the three-slot pool (with a slow server and a failing job), every file operation,
// files dropped on the list, the download step of a drag out, an account switch through the login
// form, a session the server ended (signed in again, or reported), the failures a user meets, the
// Log page's line cut and closing. Boxes and choosers go through the scripted prompts; the real drag itself
// cannot be scripted under Xvfb.
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ProgramWithServerSupport.h"
#include "ScriptedPrompts.h"
#include "connector/MwConnector.h"
#include "connector/PoManager.h"
#include "dunmere/app/browser/CloudBrowser.h"
#include "dunmere/app/browser/logic/BrowserRules.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "platform/Launcher.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

Nimbrel::SAXRecordList browserAccount(const TestServer& server, const std::string& user,
                                      const std::string& password) {
    // No sync worker: the browser is the only one asking the server.
    return {Nimbrel::makeSAXRecord(
        {{"url", server.url()}, {"profile", user}, {"password", password}, {"disablesync", "1"}})};
}

time_t browserMtime(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser("alice", "secret");
        server.putFile("/alice/Docs/a.txt", "alpha", 1700000000);
        server.putFile("/alice/Docs/b.txt", "beta bytes", 1700000100);
        server.putFile("/alice/Docs/Sub/c.txt", "gamma", 1700000200);
        server.putFile("/alice/Docs/Sub/Deeper/d.bin", std::string("\0\1\2", 3), 1700000300);
        server.makeFolder("/alice/Other");
        server.makeFolder("/alice/a");
        server.makeFolder("/alice/ab/c");
        runner = &fixture.start();
        runner->saveAccount(browserAccount(server, "alice", "secret"));
    }
    void TearDown() override {
        if (browser) browser->Destroy();
        pumpEvents(50);
        wxTheApp->ProcessIdle();
        fixture.stop();
    }

    void open() {
        browser = new CloudBrowser;
        browser->Show();
        pumpEvents(50);
        settle();
    }
    // Waits until the window has every reply of the server it asked for (sign-in, listings,
    // favourites) in place.
    void settle() {
        ASSERT_TRUE(waitFor([&] { return !browser->reading(); }));
    }
    void go(const std::string& path) {
        browser->pathText()->SetValue(wxString::FromUTF8(path));
        wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_BROWSER_PATH);
        browser->OnPathEntered(enter);
        settle();
    }
    long rowOf(const std::string& name) {
        for (long row = 0; row < browser->fileList()->GetItemCount(); ++row)
            if (browser->fileList()->GetItemText(row).ToStdString(wxConvUTF8) == name) return row;
        return -1;
    }
    void select(const std::vector<std::string>& names) {
        wxListCtrl* list = browser->fileList();
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (const auto& name : names) {
            const long row = rowOf(name);
            ASSERT_NE(row, -1) << name;
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (long row = 0; row < browser->fileList()->GetItemCount(); ++row)
            names.push_back(browser->fileList()->GetItemText(row).ToStdString(wxConvUTF8));
        return names;
    }
    std::vector<std::string> topFolders() {
        std::vector<std::string> names;
        wxTreeItemIdValue cookie;
        const wxTreeItemId root = browser->tree()->GetRootItem();
        for (wxTreeItemId item = browser->tree()->GetFirstChild(root, cookie); item.IsOk();
             item = browser->tree()->GetNextChild(root, cookie))
            names.push_back(browser->tree()->GetItemText(item).ToStdString(wxConvUTF8));
        return names;
    }
    std::string log() { return browser->logText()->GetValue().ToStdString(wxConvUTF8); }
    bool logHas(const std::string& text) { return log().find(text) != std::string::npos; }
    // "status|name|full path" per Queue row.
    std::vector<std::string> queue() {
        std::vector<std::string> rows;
        wxListCtrl* list = browser->queueList();
        for (long row = 0; row < list->GetItemCount(); ++row)
            rows.push_back((list->GetItemText(row, 0) + "|" + list->GetItemText(row, 1) + "|" +
                            list->GetItemText(row, 2))
                               .ToStdString(wxConvUTF8));
        return rows;
    }
    std::string seen() {
        std::string text = "queue:";
        for (const auto& row : queue()) text += " [" + row + "]";
        return text + "\nlog:\n" + log();
    }
    // Waits until `done` holds, letting the window run its timer and events.
    ::testing::AssertionResult waitFor(const std::function<bool()>& done) {
        if (pumpUntil(done)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "gave up after minutes; " << seen();
    }
    template <typename Handler>
    void command(Handler handler) {
        wxCommandEvent event(wxEVT_MENU);
        (browser->*handler)(event);
        settle();
    }

    TestServer server;
    AppRunnerFixture fixture;
    KwAppRunner* runner = nullptr;
    CloudBrowser* browser = nullptr;
    PromptScript prompts;
    TempDir local;
};

}  // namespace

TEST_F(Browser, BrowsesTheServerWithHistoryAndFavourites) {
    server.setFavoriteList("alice", "7", "Work", {"/alice/Docs/Sub", "/alice/Docs/a.txt"});
    server.setFavoriteList("alice", "8", "Later", {});
    open();
    EXPECT_TRUE(prompts->boxes().empty());
    // The hidden root holds the top-level folders; nothing is listed yet.
    const auto top = topFolders();
    EXPECT_NE(std::find(top.begin(), top.end(), "alice"), top.end());
    EXPECT_EQ(browser->currentPath(), "");

    // A typed path lists each level on the way down and becomes one history entry.
    go("/alice/Docs/Sub");
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Deeper", "c.txt"}));
    EXPECT_EQ(browser->history().entries(), std::vector<std::string>{"/alice/Docs/Sub"});
    EXPECT_EQ(browser->statusBar()->GetStatusText(0), "/alice/Docs/Sub");
    EXPECT_EQ(browser->statusBar()->GetStatusText(1), "2 items");
    EXPECT_TRUE(logHas("Completed listing with 2 items")) << log();

    // A sibling whose name is a prefix of the wanted folder is not taken for the way there.
    go("/alice/ab/c");
    EXPECT_EQ(browser->currentPath(), "/alice/ab/c");
    EXPECT_FALSE(logHas("Couldn't find folder")) << log();

    // Activating a folder row pushes; Back and Forward move; a push after Back drops the rest.
    go("/alice/Docs");
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, ID_BROWSER_LIST);
    activate.SetIndex(rowOf("Sub"));
    browser->OnListItemActivated(activate);
    settle();
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");
    command(&CloudBrowser::OnBack);
    EXPECT_EQ(browser->currentPath(), "/alice/Docs");
    EXPECT_EQ(browser->pathText()->GetValue(), "/alice/Docs");
    command(&CloudBrowser::OnForward);
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");
    command(&CloudBrowser::OnBack);
    go("/alice/Other");
    EXPECT_EQ(browser->history().entries(),
              (std::vector<std::string>{"/alice/Docs/Sub", "/alice/ab/c", "/alice/Docs", "/alice/Other"}));
    command(&CloudBrowser::OnForward);
    EXPECT_EQ(browser->currentPath(), "/alice/Other");

    // The root is the hidden item's own path: nothing is selected or listed.
    go("/");
    EXPECT_EQ(browser->currentPath(), "/alice/Other");
    EXPECT_EQ(browser->pathText()->GetValue(), "/");

    // Listings come from the cache until Refresh drops it.
    go("/alice/Docs");
    server.putFile("/alice/Docs/new.txt", "n", 1700000400);
    go("/alice/Other");
    go("/alice/Docs");
    EXPECT_EQ(rowOf("new.txt"), -1);
    command(&CloudBrowser::OnRefresh);
    EXPECT_NE(rowOf("new.txt"), -1);

    // Favourites: one submenu per list; a file entry opens its folder. A list without entries
    // says so rather than opening as an empty box.
    ASSERT_EQ(browser->favoritesMenu()->GetMenuItemCount(), 2u);
    wxMenu* later = browser->favoritesMenu()->FindItemByPosition(1)->GetSubMenu();
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(later->GetMenuItemCount(), 1u);
    EXPECT_EQ(later->FindItemByPosition(0)->GetItemLabelText(), "No favorites");
    EXPECT_FALSE(later->FindItemByPosition(0)->IsEnabled());
    EXPECT_EQ(browser->favoritesMenu()->FindItemByPosition(0)->GetSubMenu()->GetMenuItemCount(), 2u);
    EXPECT_EQ(browser->favorites(),
              (std::map<int, std::string>{{27000, "/alice/Docs/Sub"}, {27001, "/alice/Docs"}}));
    wxCommandEvent favourite(wxEVT_MENU, 27000);
    browser->OnFavoriteSelected(favourite);
    settle();
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");
    EXPECT_EQ(browser->history().entries().back(), "/alice/Docs/Sub");

    // The Edit menu follows the selection.
    go("/alice/Docs");
    select({"a.txt", "b.txt"});
    wxMenuBar* bar = browser->GetMenuBar();
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, bar->GetMenu(static_cast<size_t>(bar->FindMenu("Edit"))));
    browser->OnMenuOpen(open);
    EXPECT_TRUE(bar->IsEnabled(ID_BROWSER_COPY));
    EXPECT_TRUE(bar->IsEnabled(ID_BROWSER_DELETE));
    EXPECT_FALSE(bar->IsEnabled(ID_BROWSER_RENAME));
    screenshot("cloud-browser");
}

TEST_F(Browser, DownloadsFilesAndFoldersThroughTheQueue) {
    open();
    go("/alice/Docs");
    select({"a.txt", "Sub"});
    prompts->answer(local.path());
    command(&CloudBrowser::OnDownload);
    ASSERT_TRUE(waitFor(
        [&] { return logHas("Download: /alice/Docs/Sub OK") && logHas("Download: /alice/Docs/a.txt OK"); }));
    ASSERT_TRUE(waitFor([&] { return queue().empty(); }));
    EXPECT_EQ(readFile(local / "a.txt"), "alpha");
    EXPECT_EQ(readFile(local / "Sub/c.txt"), "gamma");
    EXPECT_EQ(readFile(local / "Sub/Deeper/d.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(browserMtime(local / "Sub/c.txt"), 1700000200);
    std::vector<std::string> names;
    Poco::File(local.path()).list(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt"}));  // no part file left

    // A server name that cannot be a local file name gives a failed row and writes nothing.
    const std::string hostile =
        "<entries><meta><result>1</result><isroot>0</isroot><canupload>1</canupload></meta>"
        "<entry><name>../evil.txt</name><path>/alice/Docs/../evil.txt</path><type>file</type></entry></"
        "entries>";
    server.scriptFailure({"/core/getfilelist", "body", 200, hostile});
    command(&CloudBrowser::OnRefresh);
    select({"../evil.txt"});
    TempDir inner(local / "inner");
    prompts->answer(inner.path());
    command(&CloudBrowser::OnDownload);
    pumpEvents(100);
    EXPECT_EQ(queue(), std::vector<std::string>{"Failed Download|../evil.txt|/alice/Docs/../evil.txt"});
    EXPECT_TRUE(logHas("Download: /alice/Docs/../evil.txt Failed. Invalid name")) << log();
    EXPECT_FALSE(Poco::File(local / "evil.txt").exists());
    EXPECT_TRUE(browser->store().getPendingJobs().empty());
}

TEST_F(Browser, UploadsFilesAndFoldersThroughTheQueue) {
    open();
    go("/alice/Other");
    writeFile(local / "one.txt", "first");
    writeFile(local / "two.txt", "second");
    Poco::File(local / "Tree/inner").createDirectories();
    writeFile(local / "Tree/top.txt", "top");
    writeFile(local / "Tree/inner/low.txt", "low");
    // Hidden items stay behind, and the Log page names them.
    writeFile(local / "Tree/.gitignore", "build/");
    Poco::File(local / "Tree/.config").createDirectories();
    writeFile(local / "Tree/.config/settings", "x");

    // Nothing starts while the queued rows are looked at (a busy machine may take longer than a
    // tick between two looks).
    browser->stopJobTimer();
    prompts->answer(local / "one.txt" + "\n" + local / "two.txt" + "\n" + local / "missing.txt");
    command(&CloudBrowser::OnUploadFile);
    pumpEvents(50);
    EXPECT_EQ(queue(), (std::vector<std::string>{"Starting Upload|one.txt|/alice/Other/one.txt",
                                                 "Starting Upload|two.txt|/alice/Other/two.txt"}));
    EXPECT_TRUE(logHas("Upload: " + local / "missing.txt" + " to /alice/Other")) << log();
    browser->restartJobTimer();
    prompts->answer(local / "Tree");
    command(&CloudBrowser::OnUploadFolder);
    ASSERT_TRUE(waitFor([&] {
        return queue().empty() && rowOf("Tree") != -1 && rowOf("one.txt") != -1 && rowOf("two.txt") != -1;
    }));
    EXPECT_EQ(server.fileContent("/alice/Other/one.txt"), "first");
    EXPECT_EQ(server.fileContent("/alice/Other/two.txt"), "second");
    EXPECT_EQ(server.fileContent("/alice/Other/Tree/top.txt"), "top");
    EXPECT_EQ(server.fileContent("/alice/Other/Tree/inner/low.txt"), "low");
    // Each line names what was uploaded, not the folder it went to.
    ASSERT_TRUE(waitFor([&] { return logHas("Upload: /alice/Other/Tree/inner/low.txt OK"); }));
    ASSERT_TRUE(waitFor([&] { return logHas("Upload: /alice/Other/Tree OK"); }));
    EXPECT_TRUE(logHas("Upload: /alice/Other/one.txt OK")) << log();
    EXPECT_FALSE(logHas("Upload: /alice/Other OK")) << log();
    EXPECT_FALSE(server.exists("/alice/Other/Tree/.gitignore"));
    EXPECT_FALSE(server.exists("/alice/Other/Tree/.config"));
    EXPECT_TRUE(logHas("Upload: left out " + local / "Tree/.gitignore\n")) << log();
    EXPECT_TRUE(logHas("Upload: left out " + local / "Tree/.config/\n")) << log();
    screenshot("browser-upload-log");
}

TEST_F(Browser, PoolRunsAtMostThreeJobsOnePerTickInQueueOrder) {
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"})
        server.putFile(std::string("/alice/Many/") + name, name, 1700000000);
    open();
    browser->stopJobTimer();
    go("/alice/Many");
    select({"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"});
    // Every download is held until the ticks below are done, so the first three are still
    // running while the window ticks on.
    server.scriptFailure({"/core/downloadfile", "hold", 0, "", 0, 0, 5});
    prompts->answer(local.path());
    command(&CloudBrowser::OnDownload);
    pumpEvents(50);
    EXPECT_EQ(queue().size(), 5u);
    ASSERT_EQ(browser->store().getPendingJobs().size(), 5u);

    // The ticks come one right after the other, well inside the pause of the first replies.
    for (size_t tick = 1; tick <= 3; ++tick) {
        browser->startPendingJobs();
        EXPECT_EQ(browser->store().getPendingJobs().size(), 5 - tick);  // one job per tick
    }
    browser->startPendingJobs();
    browser->startPendingJobs();
    ASSERT_EQ(browser->store().getPendingJobs().size(), 2u);         // three run: no fourth
    EXPECT_EQ(browser->store().getPendingJobs()[0].name, "f4.txt");  // first in, first out
    EXPECT_EQ(browser->store().getPendingJobs()[1].name, "f5.txt");
    EXPECT_EQ(queue().size(), 5u);
    server.clearFailures();

    ASSERT_TRUE(waitFor([&] {
        browser->startPendingJobs();
        return queue().empty();
    }));
    std::vector<std::string> order;
    for (const auto& request : server.requests("/core/downloadfile")) {
        for (const auto& [key, value] : Poco::URI(request.uri).getQueryParameters())
            if (key == "filename") order.push_back(value);
    }
    // The first three ran side by side (in any order); the last two only after them.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3),
              (std::set<std::string>{"f1.txt", "f2.txt", "f3.txt"}));
    EXPECT_EQ(std::set<std::string>(order.begin() + 3, order.end()),
              (std::set<std::string>{"f4.txt", "f5.txt"}));
    for (const char* name : {"f1.txt", "f5.txt"}) EXPECT_EQ(readFile(local / name), name);
}

TEST_F(Browser, AFailedJobIsReportedAndTheOthersGoOn) {
    open();
    go("/alice/Other");
    writeFile(local / "refused.txt", "r");
    writeFile(local / "fine.txt", "f");
    server.scriptFailure({"/upload", "status", 500, "Failed: server error"});
    prompts->answer(local / "refused.txt" + "\n" + local / "fine.txt");
    command(&CloudBrowser::OnUploadFile);
    ASSERT_TRUE(waitFor([&] {
        return queue() == std::vector<std::string>{"Failed Upload|refused.txt|/alice/Other/refused.txt"} &&
               rowOf("fine.txt") != -1;
    }));
    EXPECT_TRUE(logHas("Upload: /alice/Other/refused.txt Failed. ")) << log();
    // The pool still starts jobs.
    writeFile(local / "later.txt", "l");
    prompts->answer(local / "later.txt");
    command(&CloudBrowser::OnUploadFile);
    ASSERT_TRUE(waitFor([&] { return rowOf("later.txt") != -1; }));
    EXPECT_EQ(server.fileContent("/alice/Other/later.txt"), "l");
}

TEST_F(Browser, FileOperations) {
    open();
    std::vector<std::tuple<int, std::string, int>> posted;
    std::mutex postedLock;
    installGuiSink({[&](int code, const std::string& text, int value) {
                        std::lock_guard<std::mutex> lock(postedLock);
                        posted.emplace_back(code, text, value);
                    },
                    {}});
    go("/alice/Docs");

    // Paste with nothing copied; then copy two files into Other.
    command(&CloudBrowser::OnPaste);
    EXPECT_EQ(prompts->boxes(), std::vector<std::string>{"Error | No items to Paste"});
    select({"a.txt", "b.txt"});
    command(&CloudBrowser::OnCopy);
    EXPECT_EQ(browser->clipboard().operation, "copy");
    go("/alice/Other");
    command(&CloudBrowser::OnPaste);
    pumpEvents(50);
    EXPECT_EQ(server.fileContent("/alice/Other/a.txt"), "alpha");
    EXPECT_EQ(server.fileContent("/alice/Other/b.txt"), "beta bytes");
    EXPECT_TRUE(logHas("Copy Item: /alice/Docs/a.txt to /alice/Other OK")) << log();
    EXPECT_NE(rowOf("b.txt"), -1);

    // Cut and paste moves; pasting the same cut again reports the server's refusal.
    go("/alice/Docs");
    select({"b.txt"});
    command(&CloudBrowser::OnCut);
    go("/alice/Docs/Sub");
    command(&CloudBrowser::OnPaste);
    EXPECT_EQ(server.fileContent("/alice/Docs/Sub/b.txt"), "beta bytes");
    EXPECT_FALSE(server.exists("/alice/Docs/b.txt"));
    command(&CloudBrowser::OnPaste);
    ASSERT_EQ(prompts->boxes().size(), 2u);
    EXPECT_EQ(prompts->boxes()[1].rfind("Error | Failed Move: ", 0), 0u) << prompts->boxes()[1];

    // Create a folder with a name outside ASCII: the server keeps the name and the time.
    go("/alice/Other");
    prompts->answer("Neu ünï");
    command(&CloudBrowser::OnCreateFolder);
    EXPECT_NE(rowOf("Neu ünï"), -1);
    const auto folder = server.item("/alice/Other/Neu ünï");
    EXPECT_EQ(folder.at("type"), "folder");
    EXPECT_LE(std::abs(std::stoll(folder.at("modified")) - static_cast<long long>(time(nullptr))), 600);

    // Rename one item; with two selected it asks for one.
    select({"a.txt"});
    prompts->answer("renamed.txt");
    command(&CloudBrowser::OnRename);
    pumpEvents(50);
    EXPECT_EQ(server.fileContent("/alice/Other/renamed.txt"), "alpha");
    EXPECT_NE(rowOf("renamed.txt"), -1);
    EXPECT_TRUE(logHas("Item Renamed /alice/Other/a.txt to /alice/Other/renamed.txt OK")) << log();
    select({"renamed.txt", "b.txt"});
    command(&CloudBrowser::OnRename);
    EXPECT_EQ(prompts->boxes().back(), "Error | You need to select one item to rename");

    // Lock and unlock, then properties of the first selected row.
    select({"renamed.txt"});
    command(&CloudBrowser::OnLock);
    EXPECT_EQ(server.item("/alice/Other/renamed.txt")["lockedby"], "alice");
    EXPECT_TRUE(logHas("Lock Item renamed.txt OK")) << log();
    command(&CloudBrowser::OnUnlock);
    EXPECT_EQ(server.item("/alice/Other/renamed.txt")["lockedby"], "");
    select({"renamed.txt", "b.txt"});
    command(&CloudBrowser::OnProperties);
    {
        // The engine may post its own events meanwhile; the browser's are the properties ones.
        std::lock_guard<std::mutex> lock(postedLock);
        std::vector<std::tuple<int, std::string, int>> properties;
        for (const auto& post : posted)
            if (std::get<0>(post) == GUI_SHOW_PROPERTIES) properties.push_back(post);
        ASSERT_EQ(properties.size(), 1u);
        EXPECT_EQ(properties[0], std::make_tuple(static_cast<int>(GUI_SHOW_PROPERTIES),
                                                 std::string("/alice/Other/b.txt"), 1));
    }
    removeGuiSink();

    // Delete asks once; No changes nothing, Yes deletes every selected row.
    prompts->answer("no");
    command(&CloudBrowser::OnDelete);
    EXPECT_TRUE(server.exists("/alice/Other/b.txt"));
    prompts->answer("yes");
    command(&CloudBrowser::OnDelete);
    EXPECT_FALSE(server.exists("/alice/Other/b.txt"));
    EXPECT_FALSE(server.exists("/alice/Other/renamed.txt"));
    EXPECT_EQ(rowOf("b.txt"), -1);
    EXPECT_TRUE(logHas("Delete Item renamed.txt OK")) << log();
}

TEST_F(Browser, RightClickMenuOpensAtThePointerAndColumnsShowWhole) {
    open();
    go("/alice/Docs");
    ASSERT_TRUE(waitFor([&] { return rowOf("b.txt") != -1; }));
    wxListCtrl* list = browser->fileList();
    EXPECT_EQ(cutColumnTexts(list, {2, 3}), std::vector<std::string>{});
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(rowOf("b.txt"), row));
    const wxPoint pointer = list->ClientToScreen(wxPoint(row.x + 30, row.y + row.height / 2));
    // A right button press on the row, where the list itself gets it.
    // The list's rows are drawn by a window of their own inside it, below the column headers.
    wxWindow* rows = list;
    for (wxWindow* child : list->GetChildren())
        if (child->GetScreenRect().Contains(pointer)) rows = child;
    wxMouseEvent press(wxEVT_RIGHT_DOWN);
    const wxPoint inRows = rows->ScreenToClient(pointer);
    press.m_x = inRows.x;
    press.m_y = inRows.y;
    press.m_rightDown = true;
    press.SetEventObject(rows);
    press.SetId(rows->GetId());
    rows->GetEventHandler()->ProcessEvent(press);
    const auto menus = prompts->callsOf("menu");
    ASSERT_EQ(menus.size(), 1u) << seen();
    EXPECT_EQ(menus[0].screenAt, pointer);
    EXPECT_NE(menus[0].text.find("Properties"), std::string::npos) << menus[0].text;
    screenshot("browser-right-click");
}

TEST_F(Browser, DroppedFilesBecomeUploadJobs) {
    open();
    browser->stopJobTimer();
    browser->highlightDropTarget();  // nothing listed yet
    EXPECT_EQ(browser->fileList()->GetBackgroundColour().GetAsString(wxC2S_CSS_SYNTAX), "rgb(111, 66, 66)");
    go("/alice/Other");
    browser->highlightDropTarget();
    EXPECT_EQ(browser->fileList()->GetBackgroundColour().GetAsString(wxC2S_CSS_SYNTAX), "rgb(192, 192, 192)");

    writeFile(local / "x.txt", "x");
    writeFile(local / "y.txt", "y");
    Poco::File(local / "Folder").createDirectories();
    writeFile(local / "Folder/z.txt", "z");
    wxArrayString names;
    for (const char* name : {"x.txt", "deleted.txt", "y.txt", "Folder"})
        names.Add(wxString::FromUTF8(local / name));
    auto* target = dynamic_cast<wxFileDropTarget*>(browser->fileList()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->OnDropFiles(0, 0, names));
    EXPECT_EQ(browser->fileList()->GetBackgroundColour().GetAsString(wxC2S_CSS_SYNTAX), "rgb(255, 255, 255)");
    EXPECT_EQ(browser->store().getPendingJobs().size(), 3u);
    EXPECT_TRUE(logHas("Handle Drag and Drop for 4 items")) << log();
    ASSERT_TRUE(waitFor([&] {
        browser->startPendingJobs();
        return queue().empty() && rowOf("Folder") != -1 && rowOf("y.txt") != -1;
    }));
    EXPECT_EQ(server.fileContent("/alice/Other/Folder/z.txt"), "z");
    EXPECT_EQ(server.fileContent("/alice/Other/x.txt"), "x");
}

TEST_F(Browser, DragOutFetchesIntoAFolderOfItsOwn) {
    open();
    go("/alice/Docs");
    // A folder in the selection refuses the whole drag.
    select({"a.txt", "Sub"});
    wxListEvent drag(wxEVT_LIST_BEGIN_DRAG, ID_BROWSER_LIST);
    browser->OnListBeginDrag(drag);
    EXPECT_EQ(prompts->boxes(),
              std::vector<std::string>{"Message | Cannot download directories via drag and drop, please use "
                                       "right-click menu"});
    pumpEvents(50);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(browser->dragFolder(), "");

    select({"a.txt", "b.txt"});
    server.scriptFailure({"/core/downloadfile", "status", 404, "gone"});
    const DragOutOutcome first = browser->prepareDragOut();
    pumpEvents(50);
    const std::string folder = browser->dragFolder();
    EXPECT_EQ(Poco::Path(folder).parent().toString(),
              Poco::Path(runner->getDataPath() + "/temp/").toString());
    EXPECT_EQ(Poco::Path(folder).getFileName().rfind("drag-", 0), 0u) << folder;
    ASSERT_EQ(first.files, std::vector<std::string>{folder + "/b.txt"});
    EXPECT_EQ(readFile(folder + "/b.txt"), "beta bytes");
    EXPECT_EQ(browserMtime(folder + "/b.txt"), 1700000100);
    EXPECT_EQ(queue(), std::vector<std::string>{"Failed Download|a.txt|/alice/Docs/a.txt"});
    EXPECT_TRUE(logHas("Download File /alice/Docs/a.txt FAILED: ")) << log();
    EXPECT_TRUE(logHas("Download File /alice/Docs/b.txt OK")) << log();

    // The copies stay for the drop target until the next drag, which starts a folder of its own.
    const DragOutOutcome second = browser->prepareDragOut();
    EXPECT_FALSE(Poco::File(folder).exists());
    ASSERT_EQ(second.files.size(), 2u);
    EXPECT_NE(browser->dragFolder(), folder);
}

// The browser windows alive (shown or hidden), the one being deleted left out.
std::vector<CloudBrowser*> browserWindows() {
    std::vector<CloudBrowser*> windows;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* browser = dynamic_cast<CloudBrowser*>(window))
            if (!wxPendingDelete.Member(browser)) windows.push_back(browser);
    return windows;
}

TEST_F(Browser, AnAccountSwitchStartsOver) {
    server.addUser("bob", "pw");
    server.putFile("/bob/Mine/m.txt", "m", 1700000000);
    server.setFavoriteList("bob", "2", "Bob's", {"/bob/Mine"});
    auto* hub = new WxSettingsDialog("Nimbrel Ostrel");
    wxGetApp().hub = hub;
    hub->showFileBrowser();
    browser = dynamic_cast<CloudBrowser*>(wxGetApp().fileBrowser);
    ASSERT_NE(browser, nullptr);
    pumpEvents(50);
    settle();
    browser->stopJobTimer();
    // Alice has no favourites: the menu says so.
    ASSERT_EQ(browser->favoritesMenu()->GetMenuItemCount(), 1u);
    EXPECT_EQ(browser->favoritesMenu()->FindItemByPosition(0)->GetItemLabelText(), "No favorites");
    EXPECT_FALSE(browser->favoritesMenu()->FindItemByPosition(0)->IsEnabled());
    go("/alice/Docs");
    select({"a.txt"});
    prompts->answer(local.path());
    command(&CloudBrowser::OnDownload);
    ASSERT_EQ(browser->store().getPendingJobs().size(), 1u);
    // The starter runs again: alice's download would start on its next tick.
    browser->restartJobTimer();

    // Bob signs in through the login form.
    hub->serverUrlField->SetValue(wxString::FromUTF8(server.url()));
    hub->accountField->SetValue("bob");
    hub->passwordField->SetValue("pw");
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    hub->OnOK(click);
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes().front();
    EXPECT_EQ(runner->getProfile(), "bob");
    EXPECT_EQ(wxGetApp().fileBrowser, nullptr);
    wxTheApp->ProcessIdle();
    const bool gone = browserWindows().empty();
    EXPECT_TRUE(gone) << "the old browser is still there";
    if (gone) browser = nullptr;
    // Several ticks of a starter that would still be running: none of alice's jobs goes out.
    pumpEvents(1500);
    EXPECT_TRUE(server.requests("/core/downloadfile").empty());
    EXPECT_FALSE(Poco::File(local / "a.txt").exists());

    // "File Browser" opens one window, for bob.
    hub->showFileBrowser();
    auto* fresh = dynamic_cast<CloudBrowser*>(wxGetApp().fileBrowser);
    ASSERT_NE(fresh, nullptr);
    pumpEvents(50);
    EXPECT_EQ(browserWindows(), std::vector<CloudBrowser*>{fresh});
    std::swap(browser, fresh);
    settle();
    const auto top = topFolders();
    EXPECT_NE(std::find(top.begin(), top.end(), "bob"), top.end());
    EXPECT_EQ(std::find(top.begin(), top.end(), "alice"), top.end());
    EXPECT_TRUE(browser->store().getPendingJobs().empty());
    go("/bob/Mine");
    EXPECT_EQ(listed(), std::vector<std::string>{"m.txt"});
    EXPECT_EQ(browser->favorites(), (std::map<int, std::string>{{27000, "/bob/Mine"}}));
    ASSERT_EQ(browser->favoritesMenu()->GetMenuItemCount(), 1u);
    EXPECT_EQ(browser->favoritesMenu()->FindItemByPosition(0)->GetItemLabelText(), "Bob's");
    screenshot("cloud-browser-after-account-switch");
    if (fresh) fresh->Destroy();  // the old one, when the fault kept it
    wxGetApp().fileBrowser = nullptr;
    wxGetApp().hub = nullptr;
    hub->Destroy();
}

TEST_F(Browser, ALostSessionIsSignedInAgainOnce) {
    open();
    go("/alice/Docs");
    writeFile(local / "up.txt", "up");
    // Each step meets a server that has just forgotten every session (a restart, an expired
    // session): the window's connector or a job's signs in again and the step goes through.
    struct Step {
        std::string name;
        std::function<void()> act;
        std::function<bool()> done;
        bool job = false;  // runs on the transfer pool
    } steps[] = {
        {"refresh",
         [&] {
             server.putFile("/alice/Docs/new.txt", "n", 1700000400);
             command(&CloudBrowser::OnRefresh);
         },
         [&] { return rowOf("new.txt") != -1; }},
        {"create folder",
         [&] {
             prompts->answer("Made");
             command(&CloudBrowser::OnCreateFolder);
         },
         [&] { return server.exists("/alice/Docs/Made") && rowOf("Made") != -1; }},
        {"rename",
         [&] {
             select({"new.txt"});
             prompts->answer("newer.txt");
             command(&CloudBrowser::OnRename);
         },
         [&] { return server.exists("/alice/Docs/newer.txt"); }},
        {"download",
         [&] {
             select({"a.txt"});
             prompts->answer(local.path());
             command(&CloudBrowser::OnDownload);
         },
         [&] { return logHas("Download: /alice/Docs/a.txt OK") && fileExists(local / "a.txt"); }, true},
        {"upload",
         [&] {
             prompts->answer(local / "up.txt");
             command(&CloudBrowser::OnUploadFile);
         },
         [&] { return server.exists("/alice/Docs/up.txt"); }, true},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        server.clearSessions();
        const std::size_t signIns = server.requests("/core/loginguest").size();
        step.act();
        ASSERT_TRUE(waitFor(step.done));
        // The window's own connector signs in once; a job's connector once more, and the
        // listing the job's end asks for may come before or after this look.
        const std::size_t added = server.requests("/core/loginguest").size() - signIns;
        EXPECT_GE(added, 1u);
        EXPECT_LE(added, step.job ? 2u : 1u);
    }
    EXPECT_EQ(readFile(local / "a.txt"), "alpha");
    EXPECT_EQ(server.fileContent("/alice/Docs/up.txt"), "up");
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes().front();
    EXPECT_FALSE(logHas("Failed")) << log();
}

TEST_F(Browser, ASessionThatCannotBeHadAgainIsReported) {
    open();
    go("/alice/Docs");
    // The password changed on the server, and the server ended the sessions.
    server.addUser("alice", "changed");
    server.clearSessions();
    const std::string refused = "Error | Failed to Login with credentials, please relogin";
    int busyAtBox = -1;
    prompts->answer([&](const PromptCall&) {
        busyAtBox = prompts->busyNow();
        screenshot("cloud-browser-session-lost");
        return std::string("ok");
    });
    command(&CloudBrowser::OnRefresh);
    EXPECT_EQ(prompts->boxes(), std::vector<std::string>{refused});
    EXPECT_TRUE(logHas("Failed to Login with credentials, please relogin")) << log();
    EXPECT_TRUE(logHas("File Listing Failed")) << log();

    // A folder opened in the tree: the box comes once its listing has failed, with no notice up.
    wxTreeCtrl* tree = browser->tree();
    auto child = [&](const wxTreeItemId& parent, const wxString& name) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
             item = tree->GetNextChild(parent, cookie))
            if (tree->GetItemText(item) == name) return item;
        return wxTreeItemId();
    };
    const wxTreeItemId other = child(child(tree->GetRootItem(), "alice"), "Other");
    ASSERT_TRUE(other.IsOk());
    prompts->answer([&](const PromptCall&) {
        busyAtBox = prompts->busyNow();
        return std::string("ok");
    });
    tree->Expand(other);
    pumpEvents(50);
    settle();
    EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{refused, refused}));
    EXPECT_EQ(busyAtBox, 0);

    // A job cannot sign in either: its row and line say so, and no box comes from a job.
    select({"a.txt"});
    prompts->answer(local.path());
    command(&CloudBrowser::OnDownload);
    ASSERT_TRUE(waitFor(
        [&] { return queue() == std::vector<std::string>{"Failed Download|a.txt|/alice/Docs/a.txt"}; }));
    // The line comes from the job's own event, which may follow the row's.
    EXPECT_TRUE(waitFor([&] { return logHas("Download: /alice/Docs/a.txt Failed. Failed: Got Server Unauthorized Error"); }))
        << log();
    EXPECT_EQ(prompts->boxes().size(), 2u);
}

TEST_F(Browser, FailuresTellTheUserAndStop) {
    server.putFile("/alice/Other/a.txt", "older", 1600000000);
    using Handler = void (CloudBrowser::*)(wxCommandEvent&);
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::vector<std::string> answers;  // for the prompts before any box
        Handler handler;
        std::vector<std::string> boxes;  // "" for a box whose text is the server's
        std::string logLine;
    } cases[] = {
        {"create folder over an existing name",
         [&] { go("/alice/Docs"); },
         {"Sub"},
         &CloudBrowser::OnCreateFolder,
         {"Error | Error Creating Folder: TDNX-01449-A file or folder with this name already exists"},
         "Creating Folder Sub Failed"},
        {"rename refused",
         [&] {
             go("/alice/Docs");
             select({"a.txt"});
         },
         {"b.txt"},
         &CloudBrowser::OnRename,
         {""},
         "Item Renamed /alice/Docs/a.txt to /alice/Docs/b.txt Failed"},
        {"paste stops at the failed item",
         [&] {
             go("/alice/Docs");
             select({"a.txt", "b.txt"});
             command(&CloudBrowser::OnCopy);
             go("/alice/Other");
         },
         {},
         &CloudBrowser::OnPaste,
         {"Error | Failed Copy: An item named a.txt already exists in the destination folder"},
         ""},
        {"listing refused by the server",
         [&] {
             go("/alice/Docs/Sub");
             server.scriptFailure({"/core/getfilelist", "status", 500, "down"});
         },
         {},
         &CloudBrowser::OnRefresh,
         {},
         "File Listing Failed"},
    };
    open();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        command(&CloudBrowser::OnClearLog);
        PromptScript script;
        for (const auto& answer : c.answers) script->answer(answer);
        int busyAtBox = -1;
        script->answer([&](const PromptCall&) {
            busyAtBox = script->busyNow();
            return std::string("ok");
        });
        command(c.handler);
        pumpEvents(50);
        const auto boxes = script->boxes();
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (!c.boxes[i].empty()) {
                EXPECT_EQ(boxes[i], c.boxes[i]);
                continue;
            }
            // The server's own reason follows the fixed part.
            EXPECT_EQ(boxes[i].rfind("Error | Rename Failed: ", 0), 0u) << boxes[i];
            EXPECT_GT(boxes[i].size(), std::string("Error | Rename Failed: ").size());
        }
        if (!boxes.empty()) {
            EXPECT_EQ(busyAtBox, 0);
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logHas(c.logLine)) << log();
        }
    }
    // The paste stopped at a.txt: b.txt was not copied, the older a.txt is as it was.
    EXPECT_FALSE(server.exists("/alice/Other/b.txt"));
    EXPECT_EQ(server.fileContent("/alice/Other/a.txt"), "older");
    EXPECT_TRUE(server.exists("/alice/Docs/a.txt"));
    screenshot("cloud-browser-failures");
}

TEST_F(Browser, AFailedSignInAtStartIsShownAndTriedAgainOnReopening) {
    runner->saveAccount(browserAccount(server, "alice", "wrong"));
    open();
    EXPECT_EQ(prompts->boxes(),
              std::vector<std::string>{"Error | Failed to Login with credentials, please relogin"});
    EXPECT_TRUE(topFolders().empty());
    screenshot("cloud-browser-sign-in-failed");
    // The password is put right on the server: closing and opening the window signs in.
    server.addUser("alice", "wrong");
    browser->Close();
    pumpEvents(50);
    browser->Show();
    settle();
    const auto top = topFolders();
    EXPECT_NE(std::find(top.begin(), top.end(), "alice"), top.end());
    EXPECT_EQ(prompts->boxes().size(), 1u);
}

namespace {

// Lets the replies the server holds go once `bound` has passed, so that a window whose thread
// waits for them comes back and the test can say so instead of hanging; `fired` tells whether it
// had to. The bound is one only a window waiting for the server reaches: opening, looking at and
// closing a window takes a fraction of it even on a busy machine.
class HoldBound {
public:
    explicit HoldBound(TestServer& server, std::chrono::seconds bound = std::chrono::seconds(60))
        : thread_([this, &server, bound] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (wake_.wait_for(lock, bound, [this] { return disarmed_; })) return;
              fired_ = true;
              lock.unlock();
              server.clearFailures();
          }) {}
    ~HoldBound() {
        disarm();
        thread_.join();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        disarmed_ = true;
        wake_.notify_all();
    }
    bool fired() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;
};

}  // namespace

// The window opens at once while the server holds its replies, as a slow server or one that does
// not answer does: the sign-in, or the listing of the tree. It stands on the screen with its title
// in the user's language, a capture of the screen returns, closing it hides it and it opens again;
// once the server answers, the tree and the favourites fill in. Closed for good while a listing is
// held (as the program's exit closes it), it goes at once.
TEST_F(Browser, OpensAtOnceWhileTheServerHoldsItsReplies) {
    server.setFavoriteList("alice", "7", "Work", {"/alice/Docs"});
    Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    catalogue.addMasterPoVfs(appDir() + "/translationsqv.zip", "core");  // once per process
    TestServer::Failure rootListing("/core/getfilelist", "hold");
    rootListing.param = "path";
    rootListing.value = "/";
    // Every sign-in waits, the window's and any other.
    const TestServer::Failure signIns("/core/loginguest", "hold", 500, "", 0, 0, 0);
    struct Case {
        const char* language;
        const char* title;
        TestServer::Failure held;
    } cases[] = {
        {"english", "File Browser", signIns},
        {"german", "Dateibrowser", signIns},
        {"german", "Dateibrowser", rootListing},
    };
    auto* hub = new WxSettingsDialog("Nimbrel Ostrel");
    wxGetApp().hub = hub;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + ", " + c.held.path + " held");
        catalogue.setLanguage(c.language);
        applyToolkitLanguage(c.language);
        const std::size_t before = server.requests(c.held.path).size();
        server.scriptFailure(c.held);
        {
            HoldBound bound(server);
            hub->showFileBrowser();
            browser = dynamic_cast<CloudBrowser*>(wxGetApp().fileBrowser);
            ASSERT_NE(browser, nullptr);
            ASSERT_FALSE(bound.fired()) << "the window's thread waited for the server's reply";
            ASSERT_TRUE(pumpUntil([&] { return server.requests(c.held.path).size() > before; }))
                << "the window never asked the server";
            ASSERT_TRUE(pumpUntil([&] { return browser->IsShownOnScreen(); }));
            EXPECT_EQ(browser->GetTitle().ToStdString(wxConvUTF8), c.title);
            // As the X server sees it: mapped, under its title.
            EXPECT_TRUE(pumpUntil([&] { return mapState(c.title, ::getpid()) == "viewable"; }))
                << "no window \"" << c.title << "\" on the screen";
            EXPECT_NE(screenshot(std::string("browser-while-held-") + c.language), "") << "no screen capture";
            EXPECT_TRUE(topFolders().empty());
            browser->Close();
            pumpEvents(50);
            EXPECT_FALSE(browser->IsShown());
            hub->showFileBrowser();
            EXPECT_TRUE(pumpUntil([&] { return browser->IsShownOnScreen(); }));
            EXPECT_FALSE(bound.fired()) << "the window's thread waited for the server's reply";
        }
        server.clearFailures();
        EXPECT_TRUE(waitFor([&] {
            const auto top = topFolders();
            return std::find(top.begin(), top.end(), "alice") != top.end() &&
                   browser->favorites() == std::map<int, std::string>{{27000, "/alice/Docs"}};
        }));
        screenshot(std::string("browser-after-held-") + c.language);
        browser->closeForGood();
        browser = nullptr;
        wxTheApp->ProcessIdle();
    }
    catalogue.setLanguage("english");
    applyToolkitLanguage("english");

    // A listing held while the window closes for good: it goes at once.
    hub->showFileBrowser();
    browser = dynamic_cast<CloudBrowser*>(wxGetApp().fileBrowser);
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(waitFor([&] { return !topFolders().empty(); }));
    TestServer::Failure docs("/core/getfilelist", "hold");
    docs.param = "path";
    docs.value = "/alice/Docs";
    server.scriptFailure(docs);
    const std::size_t before = server.requests("/core/getfilelist").size();
    {
        HoldBound bound(server);
        browser->pathText()->SetValue("/alice/Docs");
        wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_BROWSER_PATH);
        browser->OnPathEntered(enter);
        ASSERT_FALSE(bound.fired()) << "the window's thread waited for the server's reply";
        ASSERT_TRUE(pumpUntil([&] { return server.requests("/core/getfilelist").size() > before; }));
        wxGetApp().exiting = true;
        browser->Close(true);
        wxTheApp->ProcessIdle();
        wxGetApp().exiting = false;
        EXPECT_FALSE(bound.fired()) << "closing waited for the server's reply";
    }
    EXPECT_EQ(wxGetApp().fileBrowser, nullptr);
    browser = nullptr;
    server.clearFailures();
    wxGetApp().hub = nullptr;
    hub->Destroy();
}

// The user moves on while a folder's listing is held: the folder chosen later shows, and the
// held listing, when it comes, replaces neither the file list nor the history; it is kept for the
// next look at its folder.
TEST_F(Browser, AListingTheUserMovedOnFromDoesNotReplaceTheFolderShown) {
    open();
    go("/alice/Other");
    go("/alice/Docs/Sub");
    // The next level's files come from the server, which holds them.
    TestServer::Failure deeper("/core/getfilelist", "hold");
    deeper.param = "path";
    deeper.value = "/alice/Docs/Sub/Deeper";
    server.scriptFailure(deeper);
    const std::size_t before = server.requests("/core/getfilelist").size();
    command(&CloudBrowser::OnClearLog);
    browser->pathText()->SetValue("/alice/Docs/Sub/Deeper");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, ID_BROWSER_PATH);
    browser->OnPathEntered(enter);
    ASSERT_TRUE(waitFor([&] { return server.requests("/core/getfilelist").size() > before; }));
    EXPECT_TRUE(browser->reading());
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");

    // Back to the folder before, from the cache, while the listing is still held.
    wxCommandEvent back(wxEVT_MENU);
    browser->OnBack(back);
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");
    server.clearFailures();
    settle();
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Deeper", "c.txt"}));
    EXPECT_EQ(browser->statusBar()->GetStatusText(0), "/alice/Docs/Sub");
    EXPECT_EQ(browser->history().entries(),
              (std::vector<std::string>{"/alice/Other", "/alice/Docs/Sub", "/alice/Docs/Sub/Deeper"}));
    EXPECT_FALSE(logHas("Completed listing with 1 items")) << log();

    // Its folder, looked at again, shows the kept listing without asking the server.
    const std::size_t listings = server.requests("/core/getfilelist").size();
    command(&CloudBrowser::OnForward);
    EXPECT_EQ(browser->currentPath(), "/alice/Docs/Sub/Deeper");
    EXPECT_EQ(listed(), std::vector<std::string>{"d.bin"});
    EXPECT_EQ(server.requests("/core/getfilelist").size(), listings);
}

TEST_F(Browser, LogLinesAreCutAtACharacterAndClosingOnlyHides) {
    open();
    // 1022 bytes, then a two-byte character that would end past byte 1023.
    browser->cbLogMessage(std::string(1022, 'a') + "\xC3\xA9" + "tail");
    const std::string text = log();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 1024), " " + std::string(1022, 'a') + "\n");

    command(&CloudBrowser::OnClearLog);
    EXPECT_EQ(log(), "");
    command(&CloudBrowser::OnToggleLogsAndQueues);
    EXPECT_FALSE(browser->splitter()->IsSplit());
    command(&CloudBrowser::OnToggleLogsAndQueues);
    EXPECT_TRUE(browser->splitter()->IsSplit());

    go("/alice/Docs");
    browser->Close();
    pumpEvents(50);
    EXPECT_FALSE(browser->IsShown());
    browser->Show();
    EXPECT_EQ(browser->currentPath(), "/alice/Docs");
    EXPECT_TRUE(logHas("Completed listing with")) << log();
}

namespace {

// The top-level names of the tree that do not show whole in its pane: "<name>: <right edge> >
// <pane width>" each.
std::vector<std::string> cutTopLevelNames(wxTreeCtrl* tree) {
    std::vector<std::string> cut;
    wxClientDC dc(tree);
    dc.SetFont(tree->GetFont());
    const int pane = tree->GetClientSize().x;
    wxTreeItemIdValue cookie;
    const wxTreeItemId root = tree->GetRootItem();
    for (wxTreeItemId item = tree->GetFirstChild(root, cookie); item.IsOk(); item = tree->GetNextChild(root, cookie)) {
        wxRect text;
        const wxString name = tree->GetItemText(item);
        const int right = tree->GetBoundingRect(item, text, true) ? text.x + dc.GetTextExtent(name).x : -1;
        if (right < 0 || right > pane)
            cut.push_back(name.ToStdString(wxConvUTF8) + ": " + std::to_string(right) + " > " + std::to_string(pane));
    }
    return cut;
}

}  // namespace

// Every top-level name shows whole in the tree pane when the window opens, in each language the
// program ships, also under a window manager (where one is installed), which may size the frame
// small for a moment while it maps it. An account named at length needs more than the standard
// width; the file list keeps its place beside it. GTK reports no layout fault meanwhile.
TEST_F(Browser, TheTreePaneShowsEveryTopLevelNameWholeInEachLanguage) {
    GtkComplaints gtk;
    const std::string user = "alexandra.montgomery-fitzwilliam";
    server.addUser(user, "pw");
    runner->saveAccount(browserAccount(server, user, "pw"));
    Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    catalogue.addMasterPoVfs(appDir() + "/translationsqv.zip", "core");  // once per process
    ASSERT_EQ(catalogue.getLanguages(), (std::vector<std::string>{"english", "french", "german"}));
    for (const char* language : {"english", "german", "french"}) {
        catalogue.setLanguage(language);
        applyToolkitLanguage(language);
        WindowManager manager;
        open();
        wxWindow* panes = browser->tree()->GetParent();
        ASSERT_TRUE(pumpUntil([&] { return browser->IsShownOnScreen() && panes->GetSize().x > 700; }, 30000))
            << language << ": the window never got its size";
        pumpEvents(500);
        const auto top = topFolders();
        EXPECT_NE(std::find(top.begin(), top.end(), user), top.end()) << language;
        EXPECT_EQ(cutTopLevelNames(browser->tree()), std::vector<std::string>{})
            << language << (manager.running() ? " under a window manager" : "");
        EXPECT_LE(browser->tree()->GetSize().x, panes->GetSize().x / 2) << language;
        screenshot(std::string("browser-tree-") + language);
        if (language != std::string("french")) {
            browser->Destroy();
            browser = nullptr;
            pumpEvents(100);
        }
    }
    catalogue.setLanguage("english");
    applyToolkitLanguage("english");
    EXPECT_EQ(gtk.taken(), std::vector<std::string>{});

    // Once the user has moved the sash, a resize leaves the pane where the user put it.
    auto* panes = static_cast<wxSplitterWindow*>(browser->tree()->GetParent());
    panes->SetSashPosition(120);
    wxSplitterEvent moved(wxEVT_SPLITTER_SASH_POS_CHANGED, panes);
    moved.SetSashPosition(120);
    panes->ProcessWindowEvent(moved);
    browser->SetSize(900, 600);
    ASSERT_TRUE(pumpUntil([&] { return panes->GetSize().x > 850; }, 30000));
    pumpEvents(200);
    EXPECT_EQ(browser->tree()->GetSize().x, 120);
}

namespace {

class BrowserLauncher : public Platform::Launcher {
public:
    bool open(const std::string& target, std::string*) override {
        opened.push_back(target);
        return true;
    }
    bool run(const std::vector<std::string>&, std::string*) override { return true; }
    std::vector<std::string> opened;
};

}  // namespace

TEST_F(Browser, QuickEditOpensADownloadedCopy) {
    auto launcher = std::make_shared<BrowserLauncher>();
    Platform::setLauncher(launcher);
    open();
    go("/alice/Docs");
    select({"a.txt"});
    command(&CloudBrowser::OnQuickEdit);
    EXPECT_TRUE(logHas("Quick Edit a.txt")) << log();
    EXPECT_TRUE(logHas("Quick Edit Item a.txt OK")) << log();
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, ID_BROWSER_LIST);
    activate.SetIndex(rowOf("b.txt"));
    browser->OnListItemActivated(activate);
    EXPECT_TRUE(logHas("Quick Edit Item b.txt OK")) << log();
    Platform::setLauncher(nullptr);
    ASSERT_EQ(launcher->opened.size(), 2u);
    const std::string webedit = Poco::Path(runner->getDataPath() + "/webedit/").toString();
    for (const auto& [opened, content] : {std::make_pair(launcher->opened[0], std::string("alpha")),
                                          std::make_pair(launcher->opened[1], std::string("beta bytes"))}) {
        EXPECT_EQ(Poco::Path(opened).toString().rfind(webedit, 0), 0u) << opened;
        EXPECT_EQ(readFile(opened), content);
    }
}

TEST_F(Browser, ExitWhileATransferRunsCancelsItAndWaits) {
    open();
    go("/alice/Docs");
    select({"b.txt"});
    // The reply comes only after a pause, by which time the program is leaving.
    server.scriptFailure({"/core/downloadfile", "delay", 0, "", 0, 3000, 1});
    prompts->answer(local.path());
    command(&CloudBrowser::OnDownload);
    ASSERT_TRUE(waitFor([&] { return browser->store().getPendingJobs().empty(); }));
    ASSERT_TRUE(waitFor([&] { return server.requests("/core/downloadfile").size() == 1; }));

    wxGetApp().fileBrowser = browser;  // the window lets go of it when it is deleted
    wxGetApp().exiting = true;
    setApplicationExiting(true);
    browser->Close(true);
    wxTheApp->ProcessIdle();  // the frame goes here, once its running job has ended
    const bool gone = wxGetApp().fileBrowser == nullptr;
    setApplicationExiting(false);
    wxGetApp().exiting = false;
    EXPECT_TRUE(gone);
    if (gone) browser = nullptr;
    // The job had ended before the window went: either the file arrived whole before the cancel
    // was seen, or nothing is there; never a part file.
    std::vector<std::string> names;
    Poco::File(local.path()).list(names);
    for (const auto& name : names) {
        EXPECT_EQ(name, "b.txt");
        EXPECT_EQ(readFile(local / name), "beta bytes");
    }
}

