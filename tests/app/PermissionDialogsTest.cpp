// The permission viewer and the permission import dialog against a running engine signed in to
// the test server: the server's lists of a sync folder beside the local folders' lists, and a
// local tree's lists sent to the server with the importer's lines in the dialog's log box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include "AppTestSupport.h"
#include "DialogEngineFixture.h"
#include "ScriptedPrompts.h"
#include "dunmere/app/permissions/WxPermissionImportDialog.h"
#include "dunmere/app/permissions/WxPermissionViewer.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "support/FolderAccessSupport.h"

using namespace dunmere::test;
using namespace Brisel::Sync;

namespace {

std::vector<std::string> column(wxListCtrl* list, int col) {
    std::vector<std::string> out;
    for (long i = 0; i < list->GetItemCount(); ++i)
        out.push_back(list->GetItemText(i, col).ToStdString(wxConvUTF8));
    return out;
}

class PermissionDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!folderAccessSupported(tree.path(), why)) GTEST_SKIP() << why;
        engine.start();
        engine.signIn();
    }
    void TearDown() override { engine.stop(); }

    DialogEngineFixture engine;
    TempDir tree{buildTreeRoot()};
    PromptScript prompts;
};

}  // namespace

TEST_F(PermissionDialogs, ViewerShowsServerAndLocalLists) {
    engine.server.makeFolder("/alice/Team");
    engine.server.makeFolder("/alice/Team/b");
    engine.server.makeFolder("/alice/Team/a");
    engine.server.setAcl("/alice/Team/b", "alice", true, {"daemon:W:deny"}, {});
    engine.server.setAcl("/alice/Team", "alice", false, {"bin:RW:allow"}, {"Users:R:allow"});
    const std::string local = tree / "Team";
    makeDirs(local + "/b");
    ::chmod(local.c_str(), 0750);

    auto* viewer = new WxPermissionViewer("/alice/Team", local, nullptr, 22402, "Folder Permissions");
    EXPECT_EQ(column(viewer->m_locationList, 0), (std::vector<std::string>{"/alice/Team", "/alice/Team/b"}));
    pumpEvents(50);
    // Row 0 is selected at once: the server's entries of the folder, and the local folder's.
    ASSERT_GT(viewer->m_remoteAclList->GetItemCount(), 0);
    const auto accounts = column(viewer->m_remoteAclList, 0);
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), "bin"), accounts.end());
    EXPECT_EQ(std::count(accounts.begin(), accounts.end(), "bin"), 1);  // merged, shown once
    EXPECT_GT(viewer->m_localAclList->GetItemCount(), 0);
    const std::size_t asked = engine.server.requests("/core/getacl").size();
    EXPECT_EQ(asked, 2u);  // users, then groups
    viewer->Show();
    screenshot("permission-viewer");

    // The second row: its deny entry; its local folder is read anew.
    viewer->showLocation(1);
    EXPECT_EQ(column(viewer->m_remoteAclList, 2)[0], "D W");
    EXPECT_EQ(column(viewer->m_remoteAclList, 0)[0], "daemon");
    viewer->showLocation(0);
    viewer->showLocation(0);
    EXPECT_EQ(engine.server.requests("/core/getacl").size(), 4u);  // each row asked once
    viewer->Destroy();
}

// The server names the folders whose lists are shown; the local list beside each is read only
// where the name leads to a folder of the sync folder itself, never through a link out of it.
TEST_F(PermissionDialogs, ViewerReadsNoLocalListThroughALinkOutOfTheSyncFolder) {
    engine.server.makeFolder("/alice/Team");
    engine.server.makeFolder("/alice/Team/b");
    engine.server.makeFolder("/alice/Team/b/sub");
    engine.server.setAcl("/alice/Team/b/sub", "alice", true, {"daemon:W:deny"}, {});
    engine.server.setAcl("/alice/Team", "alice", false, {"bin:RW:allow"}, {"Users:R:allow"});
    const std::string local = tree / "Team";
    const std::string outside = tree / "Outside";
    makeDirs(local);
    makeDirs(outside + "/sub");
    ::chmod((outside + "/sub").c_str(), 0750);
    ASSERT_EQ(::symlink(outside.c_str(), (local + "/b").c_str()), 0);

    auto* viewer = new WxPermissionViewer("/alice/Team", local, nullptr, 22402, "Folder Permissions");
    pumpEvents(50);
    EXPECT_EQ(column(viewer->m_locationList, 0),
              (std::vector<std::string>{"/alice/Team", "/alice/Team/b/sub"}));
    EXPECT_GT(viewer->m_localAclList->GetItemCount(), 0);  // the sync folder itself is read
    viewer->showLocation(1);
    EXPECT_EQ(column(viewer->m_remoteAclList, 0)[0], "daemon");
    EXPECT_EQ(viewer->m_localAclList->GetItemCount(), 0) << column(viewer->m_localAclList, 0)[0];
    viewer->Destroy();
}

TEST_F(PermissionDialogs, ViewerSignsInAgainOrSaysItCannot) {
    engine.server.makeFolder("/alice/Team/b");
    engine.server.setAcl("/alice/Team/b", "alice", true, {"daemon:W:deny"}, {});
    engine.server.setAcl("/alice/Team", "alice", false, {"bin:RW:allow"}, {});
    const std::string local = tree / "Team";
    makeDirs(local + "/b");

    // What the second row shows with a live session: its own entry and the inherited one, which
    // only the row's own request brings.
    auto* viewer = new WxPermissionViewer("/alice/Team", local, nullptr, 22402, "Folder Permissions");
    ASSERT_EQ(column(viewer->m_locationList, 0), (std::vector<std::string>{"/alice/Team", "/alice/Team/b"}));
    pumpEvents(50);
    viewer->showLocation(1);
    const auto live = column(viewer->m_remoteAclList, 0);
    EXPECT_NE(std::find(live.begin(), live.end(), "daemon"), live.end());
    EXPECT_NE(std::find(live.begin(), live.end(), "bin"), live.end());
    viewer->Destroy();

    // The server ended the session: the row's lists come after a new sign-in, the same.
    viewer = new WxPermissionViewer("/alice/Team", local, nullptr, 22402, "Folder Permissions");
    pumpEvents(50);
    engine.server.clearSessions();
    viewer->showLocation(1);
    EXPECT_EQ(column(viewer->m_remoteAclList, 0), live);
    EXPECT_TRUE(prompts->boxes().empty());
    viewer->Destroy();

    // The password changed on the server: a viewer opened now says so and shows nothing.
    engine.server.addUser("alice", "changed");
    viewer = new WxPermissionViewer("/alice/Team", local, nullptr, 22402, "Folder Permissions");
    EXPECT_EQ(prompts->boxes(),
              std::vector<std::string>{"Error | Failed to Login with credentials, please relogin"});
    EXPECT_EQ(viewer->m_locationList->GetItemCount(), 0);
    viewer->Show();
    pumpEvents(50);
    screenshot("permission-viewer-sign-in-refused");
    viewer->Destroy();
}

TEST_F(PermissionDialogs, ImportSendsTheLocalListsAndLogsTheLines) {
    engine.server.makeFolder("/alice/imp");
    engine.server.makeFolder("/alice/imp/a");
    const std::string root = tree / "imp";
    makeDirs(root + "/a");
    ::chmod(root.c_str(), 0700);

    wxLog* before = wxLog::GetActiveTarget();
    auto* dialog = new WxPermissionImportDialog(nullptr, 29510, "ignored");
    EXPECT_EQ(dialog->GetTitle(), "Import Permissions");
    EXPECT_FALSE(dialog->m_importButton->IsEnabled());
    EXPECT_FALSE(dialog->acceptRemoteFolder("/SHARED/bob/docs"));
    EXPECT_FALSE(dialog->acceptRemoteFolder("/alice/MYSHAREDSTUFF"));
    EXPECT_EQ(prompts->boxes().size(), 2u);
    EXPECT_EQ(
        prompts->boxes()[0],
        "Error | Selected folder is a shared folder. Importing folder permissions to shared folders is not "
        "allowed");
    dialog->acceptLocalFolder(root);
    EXPECT_FALSE(dialog->m_importButton->IsEnabled());
    EXPECT_TRUE(dialog->acceptRemoteFolder("/alice/imp"));
    EXPECT_TRUE(dialog->m_importButton->IsEnabled());

    wxCommandEvent import(wxEVT_BUTTON, wxID_OK);
    prompts->answer("no");
    dialog->OnOK(import);
    EXPECT_TRUE(engine.server.requests("/core/applyacl").empty());
    EXPECT_EQ(dialog->m_logText->GetValue(), "");

    prompts->answer("yes");
    dialog->OnOK(import);
    const std::string log = dialog->m_logText->GetValue().ToStdString(wxConvUTF8);
    EXPECT_NE(log.find("Starting import..."), std::string::npos) << log;
    EXPECT_NE(log.find("Processing: " + root + "/a"), std::string::npos) << log;
    EXPECT_LT(log.find("Starting import..."), log.find("Processing: " + root)) << log;
    EXPECT_EQ(engine.server.requests("/core/applyacl").size(), 2u);
    EXPECT_FALSE(engine.server.item("/alice/imp/a")["acl"].empty());
    dialog->Show();
    screenshot("permission-import");
    dialog->Destroy();
    EXPECT_EQ(wxLog::GetActiveTarget(), before);
}
