// The properties of a server file or folder against the test server, opened the way the hub
// opens them: details and access rights, previous versions (download, delete, make live), and
// metadata sets added, edited with every kind of editor, saved and removed, with the form
// bodies the server received. Boxes and the folder chooser go through the scripted prompts.
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/editlbox.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "AppRunnerFixture.h"
#include "AppTestSupport.h"
#include "ScriptedPrompts.h"
#include "connector/MwConnector.h"
#include "dunmere/app/properties/MetadataControls.h"
#include "dunmere/app/properties/PropertiesDialog.h"
#include "dunmere/app/properties/VersionsDialog.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSettingsDialog.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/db/KwSyncDB.h"
#include "synccore/GuiBridge.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

// Runs the properties and versions dialogs in the test process against a TestServer. SetUp() adds
// the user, starts the runner, stores the account and makes the hub, in that order; tests then put
// files on the server, queue answers in `prompts`, open a dialog and act on its controls with
// made-up events. What came of it is read from three places: the controls, the recorded boxes, and
// the requests and items the server kept. The server is declared first and so destroyed last,
// after the members that talk to it.
class PropertiesWindow : public ::testing::Test {
protected:
    template <typename T>
    static T* byId(wxWindow* window, int id) {
        // Null when no window has the id and also when the one found is of another type, so a
        // non-null result proves both.
        return dynamic_cast<T*>(window->FindWindow(id));
    }

    // The conversion is named rather than left to the locale, so accented labels compare equal to
    // the UTF-8 bytes written in the tests.
    static std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

    // Every descendant of `window` of type T, in creation order.
    template <typename T>
    static void collect(wxWindow* window, std::vector<T*>& out) {
        for (wxWindow* child : window->GetChildren()) {
            if (auto* t = dynamic_cast<T*>(child)) out.push_back(t);
            // The walk goes depth first: a child comes before its own descendants, and those
            // before its next sibling. Tests that index the result, such as panes[1], rely on this
            // order.
            collect(child, out);
        }
    }
    template <typename T>
    static std::vector<T*> all(wxWindow* window) {
        std::vector<T*> out;
        collect(window, out);
        return out;
    }

    // The labels of the static texts under `window` that start with `prefix`.
    static std::vector<std::string> textsStartingWith(wxWindow* window, const std::string& prefix) {
        std::vector<std::string> out;
        for (auto* text : all<wxStaticText>(window)) {
            const std::string label = utf8(text->GetLabel());
            // rfind() with position 0 tries a match at the start of the label alone, so a prefix
            // further inside the text does not count.
            if (label.rfind(prefix, 0) == 0) out.push_back(label);
        }
        return out;
    }

    // The handler runs to its end before click() returns, boxes included. Answers must therefore
    // be queued before the call, and requests can be checked right after it. Nothing here looks at
    // whether the control is enabled; tests check that separately with IsEnabled().
    static void click(wxWindow* control) {
        wxCommandEvent event(wxEVT_BUTTON, control->GetId());
        event.SetEventObject(control);
        control->ProcessWindowEvent(event);
    }

    // The event goes straight to the handlers and passes over the control's own mouse code, which
    // would open the URL in a browser if nobody handled the event.
    static void clickLink(wxGenericHyperlinkCtrl* link) {
        wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
        link->ProcessWindowEvent(event);
    }

    // Setting the date just moves the calendar. The selection event sent after it is what stands
    // for the user's pick, and the dialog's text field follows from that.
    static void pickDate(wxCalendarCtrl* calendar, int year, wxDateTime::Month month, int day) {
        calendar->SetDate(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), month, year));
        wxCalendarEvent event(calendar, calendar->GetDate(), wxEVT_CALENDAR_SEL_CHANGED);
        calendar->ProcessWindowEvent(event);
    }

    static std::vector<std::string> choiceItems(wxChoice* choice) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < choice->GetCount(); ++i) out.push_back(utf8(choice->GetString(i)));
        return out;
    }

    // The form value of `key` in a url-encoded body, decoded.
    static std::string formValue(const std::string& body, const std::string& key) {
        // The body is cut at '&' before anything is decoded, so an encoded %26 inside a value does
        // not end it. For key "y" in "x=1&y=": the first pair is "x=1" (start 0, end 3), the
        // second "y=" (start 4, end 6), and its value "" is returned. After the last pair start
        // becomes size + 1, which ends the loop.
        std::string out;
        std::string::size_type start = 0;
        while (start <= body.size()) {
            auto end = body.find('&', start);
            if (end == std::string::npos) end = body.size();
            const std::string pair = body.substr(start, end - start);
            const auto eq = pair.find('=');
            if (eq != std::string::npos && pair.substr(0, eq) == key) {
                // The last argument turns '+' into a space, as form encoding has it; a real plus
                // sign has to arrive as %2B.
                Poco::URI::decode(pair.substr(eq + 1), out, true);
                return out;
            }
            start = end + 1;
        }
        // A marker of its own keeps a key that was not sent apart from one sent with an empty
        // value, which StoredDatesAndReadOnlySets expects for a cleared date.
        return "<absent>";
    }

    void SetUp() override {
        // The static flag outlives the fixture object, so initSSL() runs once for the whole
        // process and not again for the next test.
        static bool tls = false;
        if (!tls) Nimbrel::MwConnector::initSSL("", "", appDir());
        tls = true;
        server.addUser("alice", "secret");
        // The runner belongs to the fixture member; this pointer is good until fixture.stop() in
        // TearDown().
        runner = &fixture.start();
        storeAccount("secret");
        hub = new WxSettingsDialog("Nimbrel Ostrel");
        wxGetApp().hub = hub;
    }
    void TearDown() override {
        // The app's pointer is cleared first so that nothing run by the event loop finds a hub on
        // its way out. wxWidgets puts off deleting a top-level window after Destroy() until the
        // loop is idle, hence the pumping before the runner is stopped.
        wxGetApp().hub = nullptr;
        hub->Destroy();
        pumpEvents(50);
        fixture.stop();
    }

    // The signed-in account as the runner keeps it (the engine itself is not started).
    void storeAccount(const std::string& password) {
        // Calling this again overwrites the password, which is how a test gives the runner one the
        // server refuses. It has to happen before open(), because the dialog signs in with the
        // records as they are then.
        auto db = runner->getSyncDB();
        db->setConfig("config", "url", server.url());
        db->setConfig("config", "profile", "alice");
        db->setConfig("config", "loginmode", "0");
        db->setConfig("config", "password", password);
    }

    // The properties dialog of `path`, as the hub opens it for the browser's request.
    PropertiesDialog* open(const std::string& path) {
        hub->showProperties(path);
        // The pointer is read after showProperties() has set it, and the dialog shows itself later
        // from the event loop. The check is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        PropertiesDialog* dialog = hub->propertiesDialog;
        EXPECT_TRUE(pumpUntil([&] { return dialog->IsShown(); })) << "the properties never showed";
        return dialog;
    }

    // Uploads the contents one after another to `folder`/`name`: the last is live.
    void uploadVersions(const std::string& folder, const std::string& name,
                        const std::vector<std::string>& contents) {
        // The upload has a session of its own, apart from those of the dialogs. The scratch file
        // carries the remote name, since uploadFile() is given a folder and a local path but no
        // other name. Each round overwrites that file and sends it again, which leaves the earlier
        // contents as older versions on the server.
        Nimbrel::MwConnector uploader(runner->getConfigRecords(), false, "test");
        ASSERT_TRUE(uploader.Authenticate(true, true));
        const std::string local = scratch / name;
        for (const auto& content : contents) {
            writeFile(local, content);
            std::string error;
            ASSERT_TRUE(uploader.uploadFile(folder, local, error, "sync")) << error;
        }
    }

    // Requests are recorded per path in the order they came, so requests(path).back() is the
    // latest one.
    TestServer server;
    AppRunnerFixture fixture;
    KwAppRunner* runner = nullptr;
    WxSettingsDialog* hub = nullptr;
    // A test may make another PromptScript further down; it then records the boxes from that point
    // on in a list of its own.
    PromptScript prompts;
    TempDir scratch;
};

}  // namespace

// Follows one file from the bridge event to its labels, rights, versions and metadata offer, then
// opens two folders and a shared file for the cases that differ. The bytes C3 A9 in the name are
// an accented e in UTF-8, so the name is also checked through upload, request and labels.
TEST_F(PropertiesWindow, DetailsOfAFileAndOfAFolder) {
    server.makeFolder("/alice/Docs");
    uploadVersions("/alice/Docs", "Plan \xC3\xA9t\xC3\xA9.pdf", {"first", "second!", "third!!"});
    const std::string path = "/alice/Docs/Plan \xC3\xA9t\xC3\xA9.pdf";

    // As the browser asks for it: code 21 over the engine-to-GUI bridge.
    wxThreadEvent request(EVT_ENGINE, Brisel::Sync::GUI_SHOW_PROPERTIES);
    request.SetString(wxString::FromUTF8(path));
    // QueueEvent() takes ownership of a heap object and deletes it after handling, so the local
    // event is cloned rather than passed itself.
    hub->GetEventHandler()->QueueEvent(request.Clone());
    // The hub makes the dialog when the queued event is handled, so the pointer is tested before
    // it is used.
    ASSERT_TRUE(pumpUntil([&] { return hub->propertiesDialog && hub->propertiesDialog->IsShown(); }))
        << "the properties never showed";
    PropertiesDialog* dialog = hub->propertiesDialog;
    EXPECT_EQ(dialog->remotePath, path);
    // The text after << is evaluated when the check fails, which means there is a first box to
    // read.
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    EXPECT_EQ(dialog->GetTitle(), "Ostrel Properties");
    // Without a parent the dialog is a top-level window of its own and not a child of the hub.
    EXPECT_EQ(dialog->GetParent(), nullptr);
    // The counter for metadata controls has not moved, as the file has no set yet. The first pane
    // takes 10001, the value docPane counts on.
    EXPECT_EQ(dialog->lastControlId, 10000);
    auto* notebook = byId<wxNotebook>(dialog, PropertiesDialog::ID_NOTEBOOK);
    ASSERT_NE(notebook, nullptr);
    EXPECT_EQ(notebook->GetPageText(0), "Details");
    EXPECT_EQ(notebook->GetPageText(1), "Metadata");
    EXPECT_EQ(notebook->GetSelection(), 0);

    const std::string name = "Plan \xC3\xA9t\xC3\xA9.pdf";
    auto* pathText = byId<wxStaticText>(dialog, PropertiesDialog::ID_PATH_TEXT);
    EXPECT_EQ(utf8(pathText->GetLabel()), name);
    EXPECT_EQ(utf8(pathText->GetToolTipText()), name);
    EXPECT_EQ(utf8(byId<wxStaticText>(dialog, PropertiesDialog::ID_NAME_TEXT)->GetLabel()), name);
    auto* sizeText = byId<wxStaticText>(dialog, PropertiesDialog::ID_SIZE_TEXT);
    // The server's byte count, with its unit.
    EXPECT_EQ(utf8(sizeText->GetLabel()), "File size : 7 B");
    EXPECT_TRUE(sizeText->IsShown());
    // The upload time differs from run to run, so the expected date is not written down here but
    // asked of the server through a second session.
    Nimbrel::MwConnector reader(runner->getConfigRecords(), false, "test");
    ASSERT_TRUE(reader.Authenticate(true, true));
    Nimbrel::SAXRecord info;
    ASSERT_TRUE(reader.getFileInfo(path, info));
    // The date as the browser's rows show the file's.
    ASSERT_FALSE(Nimbrel::recordValue(info, "modifiedepoch").empty());
    EXPECT_EQ(utf8(byId<wxStaticText>(dialog, PropertiesDialog::ID_DATE_TEXT)->GetLabel()),
              shownEpochDate(Nimbrel::recordValue(info, "modifiedepoch"), "not shown"));

    // The owner may do everything with the file.
    for (int id : {20004, 20006, 20008, 20010, 20012}) EXPECT_TRUE(dialog->FindWindow(id)->IsShown()) << id;
    // The ids come in pairs, an even one for "permitted" and the next odd one for "not permitted",
    // with one of the two shown. Write, for instance, is 20006 or 20007.
    for (int id : {20005, 20007, 20009, 20011, 20013}) EXPECT_FALSE(dialog->FindWindow(id)->IsShown()) << id;
    EXPECT_EQ(dialog->FindWindow(20004)->GetToolTipText(), "Read permitted");
    EXPECT_EQ(dialog->FindWindow(20012)->GetToolTipText(), "Email notifications permitted");

    // Three versions, the live one first, each created by the signed-in user.
    const auto lines = textsStartingWith(dialog, "You created this version at ");
    ASSERT_EQ(lines.size(), 3u);
    // The prefix has 28 characters, so a length above 40 leaves at least 13 for the time, " on "
    // and the date, whose values depend on the run.
    for (const auto& line : lines)
        EXPECT_TRUE(line.find(" on ") != std::string::npos && line.size() > 40) << line;
    EXPECT_TRUE(dialog->FindWindow(PropertiesDialog::ID_VERSIONS)->IsShown());

    // No metadata yet; the sets the user may add are offered, read-only ones are not.
    auto* none = byId<wxStaticText>(dialog, PropertiesDialog::ID_NO_METADATA);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetLabel(), "No metadata added for this path");
    auto* choice = byId<wxChoice>(dialog, PropertiesDialog::ID_ADD_CHOICE);
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. The server also knows a set named "Retention", which is read-only and so must not
    // turn up in this list.
    EXPECT_EQ(choiceItems(choice), (std::vector<std::string>{"Document", "Project"}));
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_TRUE(dialog->FindWindow(PropertiesDialog::ID_ADD)->IsEnabled());
    pumpEvents(200);
    screenshot("properties-details");

    // A folder shows its whole path, no size, its listing date, no versions header.
    server.makeFolder("/alice/Docs/Sub");
    PropertiesDialog* folder = open("/alice/Docs/Sub");
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    EXPECT_EQ(utf8(byId<wxStaticText>(folder, PropertiesDialog::ID_PATH_TEXT)->GetLabel()),
              "/alice/Docs/Sub");
    EXPECT_EQ(utf8(byId<wxStaticText>(folder, PropertiesDialog::ID_PATH_TEXT)->GetToolTipText()),
              "/alice/Docs/Sub");
    EXPECT_FALSE(folder->FindWindow(PropertiesDialog::ID_SIZE_TEXT)->IsShown());
    EXPECT_FALSE(folder->FindWindow(PropertiesDialog::ID_VERSIONS)->IsShown());
    // The folder's date is taken from a listing of its parent, "/alice/Docs", whose slashes travel
    // as %2F.
    EXPECT_EQ(server.requests("/core/getfilelist").back().body.rfind("path=%2Falice%2FDocs", 0), 0u)
        << server.requests("/core/getfilelist").back().body;

    // A folder right under the root: no parent to list, so no date.
    const std::size_t listings = server.requests("/core/getfilelist").size();
    PropertiesDialog* top = open("/alice");
    EXPECT_EQ(utf8(byId<wxStaticText>(top, PropertiesDialog::ID_PATH_TEXT)->GetLabel()), "/alice");
    EXPECT_EQ(byId<wxStaticText>(top, PropertiesDialog::ID_DATE_TEXT)->GetLabel(), "");
    // The count has not moved since before the window opened, so the empty date comes from not
    // asking and not from an empty answer.
    EXPECT_EQ(server.requests("/core/getfilelist").size(), listings);

    // A shared folder's file: write, share and e-mail rights are not the user's.
    server.putFile("/SHARED/Team/notes.txt", "n");
    PropertiesDialog* shared = open("/SHARED/Team/notes.txt");
    for (int id : {20004, 20010}) EXPECT_TRUE(shared->FindWindow(id)->IsShown()) << id;
    for (int id : {20007, 20009, 20013}) EXPECT_TRUE(shared->FindWindow(id)->IsShown()) << id;
    for (int id : {20006, 20008, 20012}) EXPECT_FALSE(shared->FindWindow(id)->IsShown()) << id;
    // This is the odd partner of 20006, which the first file showed as permitted.
    EXPECT_EQ(shared->FindWindow(20007)->GetToolTipText(), "Write not permitted");
}

// A password the server refuses is stored before the dialog opens. The window still shows, since
// open() waits for that, but its controls are not built.
TEST_F(PropertiesWindow, WithoutASessionTheWindowStaysEmpty) {
    storeAccount("wrong");
    server.putFile("/alice/a.txt", "a");
    PropertiesDialog* dialog = open("/alice/a.txt");
    EXPECT_TRUE(dialog->GetChildren().empty());
    // The failed sign-in does not end the load: the two metadata steps after it run as well, and
    // each reports its own box, in this order.
    EXPECT_EQ(prompts->boxes(),
              (std::vector<std::string>{"Error | Connection to server failed",
                                        "Error | Failed: No Authentication to get associated metadata sets",
                                        "Error | Failed: No Authentication to get metadata sets"}));

    // A versions dialog that cannot sign in stays empty and says nothing.
    auto* versions = new VersionsDialog(dialog);
    // The dialog is made directly because the empty properties window has no versions button to
    // press. The box count below stays at the three from before, and the list of versions was not
    // even requested.
    versions->loadVersions("/alice/a.txt", runner->getConfigRecords());
    EXPECT_TRUE(versions->versionsScroller->GetChildren().empty());
    EXPECT_EQ(prompts->boxes().size(), 3u);
    EXPECT_TRUE(server.requests("/core/getversions").empty());
}

namespace {

// The version rows of a versions dialog (the header panel is not one).
std::vector<wxPanel*> versionRowsOf(VersionsDialog* versions) {
    std::vector<wxPanel*> rows;
    // Rows are numbered from 201 in the order shown, the live version first. Direct children are
    // enough, as the rows sit right in the scroller. After a reload the result must be fetched
    // again, because the old panels are replaced.
    for (wxWindow* child : versions->versionsScroller->GetChildren())
        if (auto* panel = dynamic_cast<wxPanel*>(child); panel && panel->GetId() > 200) rows.push_back(panel);
    return rows;
}

// The row of an older version has three buttons in a fixed order: 0 downloads, 1 deletes, 2 makes
// live. The row of the live version has one.
std::vector<versionInfoButton*> versionButtonsOf(wxWindow* row) {
    std::vector<versionInfoButton*> out;
    for (wxWindow* child : row->GetChildren())
        if (auto* button = dynamic_cast<versionInfoButton*>(child)) out.push_back(button);
    return out;
}

// Presses the dialog's versions button and returns the newest VersionsDialog among its children,
// or null when none was made. New children are appended, so the last match is the one this press
// opened, even if an earlier one is still there.
VersionsDialog* openVersions(PropertiesDialog* dialog) {
    wxWindow* button = dialog->FindWindow(PropertiesDialog::ID_VERSIONS);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
    VersionsDialog* last = nullptr;
    for (wxWindow* child : dialog->GetChildren())
        if (auto* v = dynamic_cast<VersionsDialog*>(child)) last = v;
    return last;
}

}  // namespace

// Takes three versions through a download, a cancelled download, a cancelled delete, a delete, a
// make-live and a refused delete. The steps build on each other: the row indexes, the recorded
// boxes and the stored count in a later step assume that the earlier ones ran.
TEST_F(PropertiesWindow, VersionsDownloadedDeletedAndMadeLive) {
    server.makeFolder("/alice/Docs");
    uploadVersions("/alice/Docs", "report.txt", {"first", "second", "third"});
    const std::string path = "/alice/Docs/report.txt";
    PropertiesDialog* dialog = open(path);
    VersionsDialog* versions = openVersions(dialog);
    ASSERT_NE(versions, nullptr);
    // The button press makes the dialog; it appears later, once the event loop has run.
    ASSERT_TRUE(pumpUntil([&] { return versions->IsShown(); })) << "the versions dialog never showed";
    EXPECT_EQ(versions->GetTitle(), "Previous Versions");
    EXPECT_EQ(versions->GetParent(), dialog);
    EXPECT_NE(versions->connector, dialog->connector);  // a session of its own

    auto rows = versionRowsOf(versions);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->GetId(), 201);
    EXPECT_EQ(rows[0]->GetBackgroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(rows[1]->GetBackgroundColour(), wxColour(240, 240, 240));
    EXPECT_EQ(rows[2]->GetBackgroundColour(), wxColour(255, 255, 255));
    // Version, size, created on, created by, versioned on.
    auto cells = [](wxWindow* row) {
        std::vector<std::string> out;
        for (auto* text : all<wxStaticText>(row)) out.push_back(utf8(text->GetLabel()));
        return out;
    };
    ASSERT_EQ(cells(rows[1]).size(), 5u);
    EXPECT_EQ(cells(rows[0])[0], "Current Version");
    EXPECT_EQ(cells(rows[0])[1], "5 B");
    EXPECT_EQ(cells(rows[1])[0], "2");
    // "second" has 6 bytes, while the live "third" and the oldest "first" have 5, so this size
    // tells the middle row apart.
    EXPECT_EQ(cells(rows[1])[1], "6 B");
    EXPECT_EQ(cells(rows[2])[0], "1");
    EXPECT_EQ(cells(rows[2])[3], "Created by alice");
    // The date depends on the run, so its length is checked instead of its value.
    EXPECT_EQ(cells(rows[2])[2].size(), 19u) << cells(rows[2])[2];
    ASSERT_EQ(versionButtonsOf(rows[0]).size(), 1u);
    ASSERT_EQ(versionButtonsOf(rows[1]).size(), 3u);
    EXPECT_EQ(versionButtonsOf(rows[1])[0]->GetToolTipText(), "Click here to download version");
    EXPECT_EQ(versionButtonsOf(rows[1])[1]->GetToolTipText(), "Delete this version");
    EXPECT_EQ(versionButtonsOf(rows[1])[2]->GetToolTipText(), "Make this version live");
    pumpEvents(200);
    screenshot("versions-dialog");

    // The oldest version saved into a chosen folder, under its own name.
    versionInfoButton* oldest = versionButtonsOf(rows[2])[0];
    // The button itself carries folder, name and file id, which is what the download request below
    // is put together from.
    EXPECT_EQ(oldest->folderPath, "/alice/Docs");
    EXPECT_EQ(oldest->fileName, "report.txt");
    const std::string chosen = scratch / "saved";
    makeDirs(chosen);
    prompts->answer(chosen);
    click(oldest);
    EXPECT_EQ(readFile(chosen + "/report.txt"), "first");
    ASSERT_EQ(prompts->callsOf("folder").size(), 1u);
    EXPECT_EQ(prompts->callsOf("folder")[0].text, "Choose Folder to Save to");
    EXPECT_EQ(
        server.requests("/core/downloadversionedfile").back().uri,
        "/core/downloadversionedfile?filepath=%2Falice%2FDocs&filename=report.txt&fileid=" + oldest->fileId);
    // A cancelled chooser fetches nothing.
    prompts->answer("");
    click(oldest);
    // Still the one request from the download before.
    EXPECT_EQ(server.requests("/core/downloadversionedfile").size(), 1u);
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];

    // Cancel asks nothing of the server.
    prompts->answer("cancel");
    click(versionButtonsOf(rows[2])[1]);
    EXPECT_TRUE(server.requests("/core/deleteversion").empty());
    // The cancelled delete leaves its confirm box in the record, where it is counted again further
    // down.
    EXPECT_EQ(versionRowsOf(versions).size(), 3u);

    // Delete: the row goes, then the box, then the list from the server.
    const std::string oldestId = oldest->fileId;
    // The flags are set from inside the success box, the one moment when the order of hiding, box
    // and reload can be seen. The id was copied above because `oldest` points to a button that
    // goes away with its row once the list is rebuilt.
    bool rowGoneBeforeBox = false, oldListDuringBox = false;
    prompts->answer("ok");
    // Answers are used up in order: the "ok" above confirms the delete, this callback answers the
    // success box.
    prompts->answer([&](const PromptCall&) {
        rowGoneBeforeBox = !rows[2]->IsShown();
        // The hidden row is still a child of the scroller, so the count is 3 although two rows can
        // be seen.
        oldListDuringBox = versionRowsOf(versions).size() == 3;
        return std::string("ok");
    });
    // After the click the list is replaced from the event loop, so the new count of 2 has to be
    // waited for.
    click(versionButtonsOf(rows[2])[1]);
    ASSERT_TRUE(pumpUntil([&] { return versionRowsOf(versions).size() == 2; }))
        << versionRowsOf(versions).size() << " rows";
    EXPECT_TRUE(rowGoneBeforeBox);
    EXPECT_TRUE(oldListDuringBox);
    EXPECT_EQ(server.requests("/core/deleteversion").back().body,
              "filepath=%2Falice%2FDocs&filename=report.txt&fileid=" + oldestId);
    // `stored` leaves out the live version: three uploads less the deleted one make one live and
    // one stored.
    EXPECT_EQ(server.fileInfo(path).stored, 1u);
    // The first entry is the confirm box of the cancelled attempt; the other two belong to the
    // delete that went through.
    EXPECT_EQ(prompts->boxes(),
              (std::vector<std::string>{"Confirm | Delete the selected version of the file?",
                                        "Confirm | Delete the selected version of the file?",
                                        "Success | Version was deleted successfully."}));

    // Make live: the new list, then the box.
    rows = versionRowsOf(versions);
    // Two rows are left, so index 1 is now "second". Its id is copied before the list is rebuilt
    // once more.
    const std::string secondId = versionButtonsOf(rows[1])[0]->fileId;
    // Zero doubles as "no box yet", which works because the list holds at least the live version's
    // row when the box comes.
    std::size_t rowsDuringBox = 0;
    prompts->answer("ok");
    prompts->answer([&](const PromptCall& call) {
        rowsDuringBox = versionRowsOf(versions).size();
        EXPECT_EQ(call.caption + " | " + call.text, "Success | Version made live successfully.");
        return std::string("ok");
    });
    click(versionButtonsOf(rows[1])[2]);
    ASSERT_TRUE(pumpUntil([&] { return rowsDuringBox != 0; })) << "the success box never came";
    // Index 3 is the fourth message of this test, after the cancelled confirm, the confirmed one
    // and the success of the delete.
    EXPECT_EQ(prompts->callsOf("message")[3].text,
              "Current live version will be deleted and this version will be made live.Continue ? ");
    EXPECT_EQ(server.fileContent(path), "second");
    EXPECT_EQ(server.requests("/core/makeversionlive").back().body,
              "filepath=%2Falice%2FDocs&filename=report.txt&fileid=" + secondId);
    // One row for the live version plus one for each stored version.
    EXPECT_EQ(rowsDuringBox, 1 + server.fileInfo(path).stored);
    EXPECT_EQ(versionRowsOf(versions).size(), rowsDuringBox);

    // A refusal is shown and leaves the list as it was.
    server.scriptFailure(
        TestServer::Failure("/core/deleteversion", "body", 200,
                            "<?xml version=\"1.0\"?><commands><command><type>deleteversion</type>"
                            "<result>0</result><message>Version is on hold</message></command>"
                            "</commands>"));
    rows = versionRowsOf(versions);
    // The new script starts with an empty record, so its boxes are those of the refused delete
    // alone.
    PromptScript refused;
    refused->answer("ok");
    click(versionButtonsOf(rows[1])[1]);
    // A reload would come from the event loop. Without running it, the unchanged list below would
    // prove nothing.
    pumpEvents(100);
    // The reply came with HTTP status 200; the result of 0 in its body marks the refusal, and the
    // message beside it becomes the text of the box.
    EXPECT_EQ(refused->boxes().back(), "Error | Version is on hold");
    // Window pointers are compared, so the same panels must still be there, not new ones with
    // equal content.
    EXPECT_EQ(versionRowsOf(versions), rows);
    EXPECT_TRUE(rows[1]->IsShown());
}

// Covers both outcomes of a session lost while the versions dialog is open. The first action
// succeeds with the stored password, the second fails because that password no longer fits.
TEST_F(PropertiesWindow, VersionsSignInAgainOnALostSessionOrSaySo) {
    server.makeFolder("/alice/Docs");
    uploadVersions("/alice/Docs", "report.txt", {"first", "second"});
    PropertiesDialog* dialog = open("/alice/Docs/report.txt");
    VersionsDialog* versions = openVersions(dialog);
    ASSERT_NE(versions, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return versions->IsShown(); })) << "the versions dialog never showed";
    auto rows = versionRowsOf(versions);
    ASSERT_EQ(rows.size(), 2u);

    // The server ended the session: the download signs in again and goes through.
    server.clearSessions();
    const std::string chosen = scratch / "saved";
    makeDirs(chosen);
    prompts->answer(chosen);
    // The button still holds the file id from the list loaded under the old session. The id stays
    // valid after the new sign-in, so the download needs no reload of the list.
    click(versionButtonsOf(rows[1])[0]);
    EXPECT_EQ(readFile(chosen + "/report.txt"), "first");
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];

    // With the password changed as well, the user is told and the version stays.
    server.addUser("alice", "changed");
    // Adding the same user again replaced the password. Ending the sessions is what makes the
    // dialog use its stored password at all, so both steps are needed.
    server.clearSessions();
    prompts->answer("ok");
    // The first answer confirms the delete, this one closes the error box, with a picture taken
    // while it is open.
    prompts->answer([&](const PromptCall&) {
        screenshot("versions-dialog-session-lost");
        return std::string("ok");
    });
    click(versionButtonsOf(rows[1])[1]);
    pumpEvents(100);
    // One box says why; the dialog adds none of its own.
    EXPECT_EQ(prompts->boxes(),
              (std::vector<std::string>{"Confirm | Delete the selected version of the file?",
                                        "Error | Failed to Login with credentials, please relogin"}));
    // Of the two uploads one is live and one stored, so a count of 1 means nothing was deleted.
    EXPECT_EQ(server.fileInfo("/alice/Docs/report.txt").stored, 1u);
    EXPECT_TRUE(rows[1]->IsShown());
}

// The server ends the session the window signed in with before its first load: the load signs in
// again and shows the details; when that fails too, one box says so and the window stays empty.
TEST_F(PropertiesWindow, TheFirstLoadSignsInAgainOnALostSessionOrSaysSo) {
    server.putFile("/alice/a.txt", "a");
    // The dialog is made directly and not through open(), so that the session can be ended between
    // the sign-in in the constructor and the first load.
    auto* dialog = new PropertiesDialog("/alice/a.txt", runner->getConfigRecords(), "Ostrel");
    server.clearSessions();
    dialog->loadProperties();
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    EXPECT_EQ(utf8(byId<wxStaticText>(dialog, PropertiesDialog::ID_NAME_TEXT)->GetLabel()), "a.txt");
    EXPECT_NE(byId<wxStaticText>(dialog, PropertiesDialog::ID_NO_METADATA), nullptr);
    // The hub does not know this dialog, so the test has to destroy it.
    dialog->Destroy();

    // This one is made while the old password still works. Its constructor signs in, and only the
    // load meets the changed password.
    auto* refused = new PropertiesDialog("/alice/a.txt", runner->getConfigRecords(), "Ostrel");
    server.addUser("alice", "changed");
    server.clearSessions();
    refused->loadProperties();
    EXPECT_EQ(prompts->boxes(), (std::vector<std::string>{"Error | Failed to Login with credentials, please relogin"}));
    // The label exists but is blank, unlike in WithoutASessionTheWindowStaysEmpty, where the
    // sign-in failed from the start and no control was built.
    EXPECT_EQ(utf8(byId<wxStaticText>(refused, PropertiesDialog::ID_NAME_TEXT)->GetLabel()), "");
    refused->Destroy();
}

// A version's name comes from the server's reply and would be joined to the chosen folder. Here
// "saved" plus "../escape.txt" would name escape.txt in the scratch folder, one level above the
// choice; the last check looks for a file at exactly that path.
TEST_F(PropertiesWindow, AVersionNamedOutsideTheFolderIsNotSaved) {
    server.makeFolder("/alice/Docs");
    uploadVersions("/alice/Docs", "report.txt", {"first", "second"});
    PropertiesDialog* dialog = open("/alice/Docs/report.txt");
    const std::string reply =
        "<?xml version=\"1.0\"?><versions><meta><total>2</total></meta>"
        "<version><versionnumber>2</versionnumber><size>6</size><fileid>1.2</fileid>"
        "<filename>report.txt</filename></version>"
        "<version><versionnumber>1</versionnumber><size>5</size><fileid>1.1</fileid>"
        "<filename>../escape.txt</filename></version></versions>";
    // Set after open() has finished, so that the request of the versions dialog is the one that
    // gets this reply.
    server.scriptFailure(TestServer::Failure("/core/getversions", "body", 200, reply));
    VersionsDialog* versions = openVersions(dialog);
    auto rows = versionRowsOf(versions);
    ASSERT_EQ(rows.size(), 2u);
    const std::string chosen = scratch / "saved";
    makeDirs(chosen);
    prompts->answer(chosen);
    click(versionButtonsOf(rows[1])[0]);
    EXPECT_EQ(
        prompts->boxes(),
        std::vector<std::string>{
            "Error | The server sent a version name that cannot be used as a file name: ../escape.txt"});
    // The name is turned down before anything is fetched, so no download request is sent.
    EXPECT_TRUE(server.requests("/core/downloadversionedfile").empty());
    EXPECT_FALSE(fileExists(scratch / "escape.txt"));
}

namespace {

// Window ids of the "Document" set's pane added first on a page (counter from 10000): the pane,
// then per attribute its label, (date: its field,) its editor and its spacer, then Save, the
// spacer under the pane and the Remove link.
enum DocumentPaneIds {
    // Counted through: pane 10001; Author 10002 to 10004 (label, editor, spacer); Reviewed 10005
    // to 10007; Due 10008 to 10011, one more for its text field; Colour 10012 to 10014; Tags 10015
    // to 10017; then Save 10018, the spacer 10019 and Remove 10020. Another attribute in the test
    // server's set, or another control per attribute, moves the ids after it.
    docPane = 10001,
    docAuthorLabel = 10002,
    docAuthor = 10003,
    docReviewed = 10006,
    docDueField = 10009,
    docDue = 10010,
    docColour = 10013,
    docTags = 10016,
    docSave = 10018,
    docSpacer = 10019,
    docRemove = 10020,
};

// The body expected for the values entered in the next test. Attributes are numbered from 0 in the
// order of the set, each with its id and value, and the total comes last. The tags "50%", "+" and
// the accented one are joined with commas and then encoded as one value: 50%25, %2C, %2B, %2C and
// the rest. The author's own '&' and '=' become %26 and %3D, so they do not form another pair.
const char* const kSavedDocumentBody =
    "fullpath=%2Falice%2FDocs%2Freport.txt&setid=1"
    "&attribute0_attributeid=11&attribute0_value=a%26attribute0_attributeid%3D7"
    "&attribute1_attributeid=12&attribute1_value=true"
    "&attribute2_attributeid=13&attribute2_value=2024-02-29%2000%3A00%3A00"
    "&attribute3_attributeid=14&attribute3_value=blue"
    "&attribute4_attributeid=15&attribute4_value=50%25%2C%2B%2Cz%C3%BCrich%20%C3%BC"
    "&attributes_total=5";

}  // namespace

// One long walk over two sets: "Document" is added, filled, saved and read back, "Project" is
// added and saved, then both are removed and added again. The choice list mirrors each step, as a
// set is either attached to the path or on offer. Later steps need the state the earlier ones left
// on the server.
TEST_F(PropertiesWindow, MetadataSetAddedEditedSavedAndRemoved) {
    const std::string path = "/alice/Docs/report.txt";
    server.putFile(path, "r");
    PropertiesDialog* dialog = open(path);
    byId<wxNotebook>(dialog, PropertiesDialog::ID_NOTEBOOK)->SetSelection(1);
    auto* choice = byId<wxChoice>(dialog, PropertiesDialog::ID_ADD_CHOICE);
    wxWindow* add = dialog->FindWindow(PropertiesDialog::ID_ADD);
    ASSERT_EQ(choiceItems(choice), (std::vector<std::string>{"Document", "Project"}));

    // Add: the pane comes open at the end, the text that said there was none goes.
    choice->SetSelection(0);
    click(add);
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
    EXPECT_EQ(server.requests("/core/addsettofileobject").back().body,
              "fullpath=%2Falice%2FDocs%2Freport.txt&setid=1");
    // The server keeps an attached set under "meta" plus the set id, and its values under "meta",
    // the set id and the attribute id, as in "meta 1 11".
    EXPECT_EQ(server.item(path)["meta 1"], "attached");
    EXPECT_EQ(dialog->FindWindow(PropertiesDialog::ID_NO_METADATA), nullptr);
    EXPECT_EQ(choiceItems(choice), std::vector<std::string>{"Project"});
    // With "Document" gone from the list, the remaining entry moves up to index 0 and is selected,
    // so Add can be pressed again at once.
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_TRUE(choice->IsEnabled());
    auto* pane = byId<metadataSetCollapsiblePane>(dialog, docPane);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->IsCollapsed());
    EXPECT_EQ(pane->setName, "Document");
    EXPECT_EQ(pane->setId, "1");
    EXPECT_EQ(pane->attributesTotal, "5");
    EXPECT_EQ(byId<wxStaticText>(dialog, docAuthorLabel)->GetLabel(), "Author");
    auto* author = byId<attributeTextCtrl>(dialog, docAuthor);
    auto* reviewed = byId<attributeCheckbox>(dialog, docReviewed);
    auto* dueField = byId<wxTextCtrl>(dialog, docDueField);
    auto* due = byId<attributeCalendarCtrl>(dialog, docDue);
    auto* colour = byId<attributeEnumSel>(dialog, docColour);
    auto* tags = byId<attributeEditableListBox>(dialog, docTags);
    auto* save = byId<customButton>(dialog, docSave);
    auto* remove = byId<customHyperLinkCtrl>(dialog, docRemove);
    // The editors are checked together before the first of them is used, as byId() gives null for
    // a wrong id or type.
    ASSERT_TRUE(author && reviewed && dueField && due && colour && tags && save && remove);
    // Controls refer to each other by window id: the calendar to its text field, Save and Remove
    // to their pane, and Remove also to the spacer that has to go with it.
    EXPECT_EQ(due->textId, docDueField);
    EXPECT_EQ(save->GetLabel(), "Save");
    EXPECT_EQ(save->paneId, docPane);
    EXPECT_EQ(remove->GetLabel(), "Remove");
    EXPECT_EQ(remove->paneId, docPane);
    EXPECT_EQ(remove->labelId, docSpacer);
    // What the set starts with: the defaults.
    EXPECT_FALSE(reviewed->GetValue());
    EXPECT_EQ(colour->GetStringSelection(), "red");
    EXPECT_EQ(dueField->GetValue(), "");
    // The date can be entered through the calendar alone; the field just shows it.
    EXPECT_FALSE(dueField->IsEditable());

    // Every kind of editor, with values a form body could be broken by.
    author->SetValue("a&attribute0_attributeid=7");
    reviewed->SetValue(true);
    // 29 cannot be a month, so the text 02/29/2024 proves that the month comes first. The date
    // also exists in leap years only.
    pickDate(due, 2024, wxDateTime::Feb, 29);
    EXPECT_EQ(dueField->GetValue(), "02/29/2024");
    colour->SetStringSelection("blue");
    wxArrayString items;
    for (const char* item : {"50%", "+", "z\xC3\xBCrich \xC3\xBC"}) items.Add(wxString::FromUTF8(item));
    tags->SetStrings(items);
    pumpEvents(200);
    screenshot("properties-metadata");
    click(save);
    EXPECT_EQ(prompts->boxes(), std::vector<std::string>{"Save OK | Attribute values saved."});
    ASSERT_EQ(server.requests("/core/saveattributevalues").size(), 1u);
    // The whole body is compared, so the order of the pairs and the encoding of each value are
    // part of the check.
    EXPECT_EQ(server.requests("/core/saveattributevalues").back().body, kSavedDocumentBody);
    auto stored = server.item(path);
    EXPECT_EQ(stored["meta 1 11"], "a&attribute0_attributeid=7");
    EXPECT_EQ(stored["meta 1 12"], "true");
    EXPECT_EQ(stored["meta 1 13"], "2024-02-29 00:00:00");
    EXPECT_EQ(stored["meta 1 14"], "blue");
    // The list is stored as one text joined with commas, which the dialog splits again when it is
    // loaded.
    EXPECT_EQ(stored["meta 1 15"], "50%,+,z\xC3\xBCrich \xC3\xBC");

    // Read back in a new dialog: each editor shows exactly what was entered.
    dialog = open(path);
    // A new dialog counts from 10000 again, and "Document" is its first pane, so the same ids
    // hold.
    pane = byId<metadataSetCollapsiblePane>(dialog, docPane);
    ASSERT_NE(pane, nullptr);
    // A set loaded with the dialog starts closed, whereas one the user has just added starts open.
    EXPECT_TRUE(pane->IsCollapsed());
    EXPECT_EQ(utf8(byId<attributeTextCtrl>(dialog, docAuthor)->GetValue()), "a&attribute0_attributeid=7");
    EXPECT_TRUE(byId<attributeCheckbox>(dialog, docReviewed)->GetValue());
    EXPECT_EQ(byId<wxTextCtrl>(dialog, docDueField)->GetValue(), "02/29/2024");
    EXPECT_EQ(byId<attributeCalendarCtrl>(dialog, docDue)->GetDate().FormatISODate(), "2024-02-29");
    EXPECT_EQ(byId<attributeEnumSel>(dialog, docColour)->GetStringSelection(), "blue");
    // GetStrings() clears the array first, so the three entries counted below come from the new
    // dialog and not from what was entered before.
    byId<attributeEditableListBox>(dialog, docTags)->GetStrings(items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(utf8(items[2]), "z\xC3\xBCrich \xC3\xBC");

    // Adding the last set on offer empties the choice; its required attribute stops a save.
    choice = byId<wxChoice>(dialog, PropertiesDialog::ID_ADD_CHOICE);
    add = dialog->FindWindow(PropertiesDialog::ID_ADD);
    EXPECT_EQ(choiceItems(choice), std::vector<std::string>{"Project"});
    // A script of its own keeps the boxes of the second half apart; the last check of the test
    // counts them.
    PromptScript required;
    click(add);
    // The placeholder is an ordinary entry of the choice. Switching off the choice and the Add
    // button keeps it from being added as if it were a set.
    EXPECT_EQ(choiceItems(choice), std::vector<std::string>{"No metadata available"});
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_FALSE(choice->IsEnabled());
    EXPECT_FALSE(add->IsEnabled());
    std::vector<metadataSetCollapsiblePane*> panes = all<metadataSetCollapsiblePane>(dialog);
    ASSERT_EQ(panes.size(), 2u);
    // "Document" was loaded with the dialog and "Project" added after it, so the second pane is
    // the new one.
    metadataSetCollapsiblePane* project = panes[1];
    EXPECT_EQ(project->setName, "Project");
    // The star behind the label marks a required attribute.
    EXPECT_EQ(textsStartingWith(project, "Code*").size(), 1u);
    customButton* projectSave = all<customButton>(project)[0];
    click(projectSave);
    EXPECT_EQ(required->boxes(),
              std::vector<std::string>{
                  "Error | Following errors were found: Code - value missing Attribute value has "
                  "to be specified when attribute is marked as required"});
    // Still the one save from "Document": the missing value was noticed before a request was sent.
    EXPECT_EQ(server.requests("/core/saveattributevalues").size(), 1u);
    all<attributeTextCtrl>(project)[0]->SetValue("P-7");
    click(projectSave);
    EXPECT_EQ(required->boxes().back(), "Save OK | Attribute values saved.");
    EXPECT_EQ(server.item(path)["meta 3 31"], "P-7");

    // Remove: the set goes from the path and is offered again, selected.
    const int projectId = project->GetId();
    // The link stands outside its pane and finds the pane and the spacer through paneId and
    // labelId.
    clickLink(byId<customHyperLinkCtrl>(dialog, docRemove));
    EXPECT_EQ(server.requests("/core/removesetfromfileobject").back().body,
              "fullpath=%2Falice%2FDocs%2Freport.txt&setid=1");
    EXPECT_EQ(server.item(path).count("meta 1"), 0u);
    EXPECT_EQ(dialog->FindWindow(docPane), nullptr);
    EXPECT_EQ(dialog->FindWindow(docSpacer), nullptr);
    // The pane and the spacer are gone, but the link itself can still be found, hidden: it is the
    // control whose click was being handled.
    EXPECT_FALSE(dialog->FindWindow(docRemove)->IsShown());
    // The returned set takes the place of the "No metadata available" entry, and the choice and
    // button come back on.
    EXPECT_EQ(choiceItems(choice), std::vector<std::string>{"Document"});
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_TRUE(choice->IsEnabled());
    EXPECT_TRUE(add->IsEnabled());
    // "Project" is still attached, so the "none" text must not return yet.
    EXPECT_EQ(dialog->FindWindow(PropertiesDialog::ID_NO_METADATA), nullptr);

    // Removing the last one brings the "none" text back.
    customHyperLinkCtrl* projectRemove = nullptr;
    // The ids in DocumentPaneIds do not cover the second pane, so its link is found through the
    // pane id noted before the first removal.
    for (auto* link : all<customHyperLinkCtrl>(dialog))
        if (link->paneId == projectId) projectRemove = link;
    ASSERT_NE(projectRemove, nullptr);
    clickLink(projectRemove);
    EXPECT_EQ(choiceItems(choice), (std::vector<std::string>{"Document", "Project"}));
    // The set that was just removed is selected, here at index 1 and not at the top.
    EXPECT_EQ(choice->GetSelection(), 1);
    ASSERT_NE(dialog->FindWindow(PropertiesDialog::ID_NO_METADATA), nullptr);
    EXPECT_TRUE(server.item(path).count("meta 3") == 0);
    // Both back, closed, each with its Remove link.
    choice->SetSelection(0);
    click(add);
    // The first click took "Document" and left "Project" selected at index 0, so the same click
    // now adds that one.
    click(add);
    byId<wxNotebook>(dialog, PropertiesDialog::ID_NOTEBOOK)->SetSelection(1);
    // Opening a pane further down lays the page out again and scrolls the page to it.
    {
        std::vector<metadataSetCollapsiblePane*> both = all<metadataSetCollapsiblePane>(dialog);
        ASSERT_EQ(both.size(), 2u);
        for (auto* p : both) p->Expand();
        // The layout is done by hand here so that the positions measured below are those with both
        // panes open.
        dialog->relayoutMetadata();
        wxScrolledWindow* page = dialog->metadataScroller;
        page->Scroll(0, 0);
        pumpEvents(50);
        // The lower pane is chosen by its position on the page, which does not depend on the order
        // of creation.
        metadataSetCollapsiblePane* lower =
            both[0]->GetPosition().y > both[1]->GetPosition().y ? both[0] : both[1];
        // A child's position is relative to the part in view. Converted to page coordinates it
        // stays right after the scrolling to come.
        const int top = page->CalcUnscrolledPosition(lower->GetPosition()).y;
        ASSERT_GT(top, page->GetClientSize().y) << "the lower pane must start out of sight";
        // The flag is the "collapsed" state, so false reports the pane as opened.
        wxCollapsiblePaneEvent opened(lower, lower->GetId(), false);
        lower->ProcessWindowEvent(opened);
        pumpEvents(50);
        int stepX = 0, stepY = 0;
        page->GetScrollPixelsPerUnit(&stepX, &stepY);
        // GetViewStart() counts in scroll units, not pixels. With a unit of 10 pixels, a start of
        // 12 means that 120 pixels are scrolled away.
        const int seen = page->GetViewStart().y * stepY;
        // The pane's top edge must lie from the first visible pixel up to, but not including, the
        // first one below the page.
        EXPECT_LE(seen, top);
        EXPECT_LT(top, seen + page->GetClientSize().y) << "the pane is still out of sight";
    }
    for (auto* p : all<metadataSetCollapsiblePane>(dialog)) p->Collapse();
    dialog->relayoutMetadata();
    dialog->metadataScroller->Scroll(0, 0);
    pumpEvents(200);
    screenshot("properties-metadata-sets");
    // The two boxes are the error for the missing value and the "Save OK" after it; adding,
    // removing and scrolling brought none.
    EXPECT_EQ(required->boxes().size(), 2u);
    EXPECT_EQ(server.item(path)["meta 1"], "attached");
}

// The same refusal is scripted twice, once with two sets on offer and once with a single one left.
// The set taken off the list for the attempt has to return to its place.
TEST_F(PropertiesWindow, AFailedAddKeepsTheSetOnOffer) {
    const std::string path = "/alice/a.txt";
    server.putFile(path, "a");
    PropertiesDialog* dialog = open(path);
    auto* choice = byId<wxChoice>(dialog, PropertiesDialog::ID_ADD_CHOICE);
    wxWindow* add = dialog->FindWindow(PropertiesDialog::ID_ADD);
    const TestServer::Failure refusal(
        "/core/addsettofileobject", "body", 200,
        "<?xml version=\"1.0\"?><commands><command><type>addsettofileobject</type><result>0</result>"
        "<message>Too many sets on this item</message></command></commands>");

    // The second of two: back where it was, selected.
    server.scriptFailure(refusal);
    // "Project" is picked rather than the first entry, so that a selection falling back to 0 would
    // be noticed.
    choice->SetSelection(1);
    click(add);
    ASSERT_EQ(prompts->callsOf("message").size(), 1u);
    const PromptCall box = prompts->callsOf("message")[0];
    EXPECT_EQ(box.caption, "Metadata add failed");
    EXPECT_EQ(box.text, "Too many sets on this item");
    // The box has the error icon and is not asked to be centred.
    EXPECT_TRUE(box.style & wxICON_ERROR);
    EXPECT_FALSE(box.style & wxCENTRE);
    EXPECT_EQ(choiceItems(choice), (std::vector<std::string>{"Document", "Project"}));
    EXPECT_EQ(choice->GetSelection(), 1);
    EXPECT_TRUE(choice->IsEnabled());
    EXPECT_TRUE(add->IsEnabled());
    EXPECT_TRUE(all<metadataSetCollapsiblePane>(dialog).empty());
    // The failed add must leave the page as it was, the "none" text included.
    EXPECT_NE(dialog->FindWindow(PropertiesDialog::ID_NO_METADATA), nullptr);

    // The last one on offer: not replaced by "No metadata available", the button stays usable.
    choice->SetSelection(0);
    click(add);
    // This add went through, so the scripted refusal was used up by the one request before it.
    EXPECT_EQ(server.item(path)["meta 1"], "attached");
    server.scriptFailure(refusal);
    click(add);
    EXPECT_EQ(choiceItems(choice), std::vector<std::string>{"Project"});
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_TRUE(choice->IsEnabled());
    EXPECT_TRUE(add->IsEnabled());
    // The one pane is that of "Document"; the refused set left none behind.
    EXPECT_EQ(all<metadataSetCollapsiblePane>(dialog).size(), 1u);
    // And it can still be added once the server takes it.
    click(add);
    EXPECT_EQ(server.item(path)["meta 3"], "attached");
    EXPECT_EQ(choiceItems(choice), std::vector<std::string>{"No metadata available"});
}

// Values are put on the server behind the dialog's back, and a new dialog is opened after each
// change, since it reads them when it loads. The due date is then followed along three ways: as
// the text field shows it, as the calendar holds it and as a save sends it.
TEST_F(PropertiesWindow, StoredDatesAndReadOnlySets) {
    const std::string path = "/alice/dated.txt";
    server.putFile(path, "d");
    // The values are given as attribute id and text, "13=17.05.2023", and go to the test server
    // directly, past the checks a save has to pass.
    auto store = [&](const std::string& setId, const std::string& values) {
        server.control("/_test/metadata", {{"path", path}, {"setid", setId}, {"values", values}});
    };
    // Presses Save and returns the due date as it was sent. Due is attribute 13 and the third of
    // its set, hence index 2 in the body. docSave holds as long as "Document" is the first pane.
    auto saveDocument = [&](PropertiesDialog* dialog) {
        click(byId<customButton>(dialog, docSave));
        return formValue(server.requests("/core/saveattributevalues").back().body, "attribute2_value");
    };
    store("1", "13=17.05.2023");
    store("2", "21=forever");

    // Day.month.year is read: shown month/day/year and saved in the server's form.
    PropertiesDialog* dialog = open(path);
    EXPECT_EQ(byId<wxTextCtrl>(dialog, docDueField)->GetValue(), "05/17/2023");
    EXPECT_EQ(byId<attributeCalendarCtrl>(dialog, docDue)->GetDate().FormatISODate(), "2023-05-17");
    // One date in three forms: stored as 17.05.2023, shown as 05/17/2023, sent as 2023-05-17 with
    // a midnight time.
    EXPECT_EQ(saveDocument(dialog), "2023-05-17 00:00:00");
    EXPECT_EQ(prompts->boxes().back(), "Save OK | Attribute values saved.");

    // A set the user may not write: every editor off, no Save, no Remove.
    std::vector<metadataSetCollapsiblePane*> panes = all<metadataSetCollapsiblePane>(dialog);
    ASSERT_EQ(panes.size(), 2u);
    // Set 2 was stored after set 1 and comes second on the page. It can be seen here although the
    // Add choice does not offer it.
    metadataSetCollapsiblePane* retention = panes[1];
    EXPECT_EQ(retention->setName, "Retention");
    ASSERT_EQ(all<attributeTextCtrl>(retention).size(), 1u);
    EXPECT_EQ(all<attributeTextCtrl>(retention)[0]->GetValue(), "forever");
    EXPECT_FALSE(all<attributeTextCtrl>(retention)[0]->IsEnabled());
    EXPECT_TRUE(all<customButton>(retention).empty());
    // The Remove links stand outside the panes, so the whole dialog is searched for one that
    // points to this pane.
    for (auto* link : all<customHyperLinkCtrl>(dialog)) EXPECT_NE(link->paneId, retention->GetId());

    // Year-month-day without a time is read too.
    store("1", "13=2023-05-18");
    dialog = open(path);
    EXPECT_EQ(byId<wxTextCtrl>(dialog, docDueField)->GetValue(), "05/18/2023");
    EXPECT_EQ(saveDocument(dialog), "2023-05-18 00:00:00");

    // A text no editor can read, and no date: sent back as stored, never as the day the
    // calendar holds meanwhile (today).
    const std::string today = wxDateTime::Today().FormatISODate().ToStdString() + " 00:00:00";
    store("1", "13=");
    dialog = open(path);
    // A calendar cannot be without a date, so it holds today although nothing is stored. The empty
    // text field is what tells the user that no date is set.
    EXPECT_EQ(byId<attributeCalendarCtrl>(dialog, docDue)->GetDate().FormatISODate() + " 00:00:00", today);
    EXPECT_EQ(byId<wxTextCtrl>(dialog, docDueField)->GetValue(), "");
    EXPECT_EQ(saveDocument(dialog), "");
    // The server now holds an empty value, so the save did not slip in the calendar's day.
    EXPECT_EQ(server.item(path)["meta 1 13"], "");
    store("1", "13=next spring");
    dialog = open(path);
    EXPECT_EQ(byId<wxTextCtrl>(dialog, docDueField)->GetValue(), "");
    // The unreadable text is kept beside the empty field and sent unchanged. The save is then
    // answered with the error below, and the stored value stays as it was.
    EXPECT_EQ(saveDocument(dialog), "next spring");
    EXPECT_EQ(prompts->boxes().back(), "Error | Due: not a date");
    EXPECT_EQ(server.item(path)["meta 1 13"], "next spring");
    // Once the user picks a day, that day is saved.
    pickDate(byId<attributeCalendarCtrl>(dialog, docDue), 2025, wxDateTime::Jan, 2);
    // Month first again: the second of January. The pick replaces the kept text, so the save that
    // follows sends a proper date.
    EXPECT_EQ(byId<wxTextCtrl>(dialog, docDueField)->GetValue(), "01/02/2025");
    EXPECT_EQ(saveDocument(dialog), "2025-01-02 00:00:00");
}

// Loads stored texts that do not quite fit their editors and checks what each editor makes of
// them; nothing is saved here.
TEST_F(PropertiesWindow, StoredValuesAsTheEditorsShowThem) {
    const std::string path = "/alice/shown.txt";
    server.putFile(path, "s");
    // `values` holds one "attribute id=text" per line, where 12 is the tick box, 14 the colour and
    // 15 the tags. The other fields are what the editors must show for them.
    struct Case {
        std::string values;
        bool ticked;
        std::string colour;
        std::vector<std::string> tags;
    } cases[] = {
        // "TRUE" is not "true": the default (false) decides; choices match ignoring case.
        {"12=TRUE\n14=BLUE\n15=a,,b", false, "blue", {"a", "", "b"}},
        {"12=true\n14=purple\n15=x,", true, "red", {"x", ""}},
        {"12=false\n14=Green\n15=", false, "green", {}},
    };
    // "purple" is not a choice, so the default "red" is shown, while "BLUE" and "Green" find their
    // entries. A text splits at each comma and keeps empty parts: "a,,b" gives three tags and "x,"
    // two, but an empty text gives none at all.
    for (const auto& c : cases) {
        // Each round writes the three values of set 1 anew before the dialog is opened, so no case
        // leans on the one before.
        server.control("/_test/metadata", {{"path", path}, {"setid", "1"}, {"values", c.values}});
        PropertiesDialog* dialog = open(path);
        EXPECT_EQ(byId<attributeCheckbox>(dialog, docReviewed)->GetValue(), c.ticked) << c.values;
        EXPECT_EQ(utf8(byId<attributeEnumSel>(dialog, docColour)->GetStringSelection()), c.colour)
            << c.values;
        wxArrayString items;
        byId<attributeEditableListBox>(dialog, docTags)->GetStrings(items);
        std::vector<std::string> tags;
        for (const auto& item : items) tags.push_back(utf8(item));
        EXPECT_EQ(tags, c.tags) << c.values;
    }
    // Values that fall back to a default do so silently; a box in one of the rounds would show up
    // here.
    EXPECT_TRUE(prompts->boxes().empty()) << prompts->boxes()[0];
}
