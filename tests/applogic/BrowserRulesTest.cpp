// What the remote file browser decides without a window: row icons, the context menu, the Edit
// menu, the drop highlight, the tree walk's "on the way" test, the history, the queue rows and
// the jobs its commands build, and the tree pane's width at start.
#include <gtest/gtest.h>

#include <set>

#include "dunmere/app/browser/logic/BrowserHistory.h"
#include "dunmere/app/browser/logic/BrowserQueue.h"
#include "dunmere/app/browser/logic/BrowserRules.h"
#include "dunmere/app/browser/logic/TransferJobs.h"

using namespace Brisel::Sync;
using Nimbrel::makeSAXRecord;

namespace {

// The name and type are written after `more`, so they win over fields of the same key in it.
// Rights and flags are present just where a case passes them, and several cases depend on that: a
// right left out must act like one that was refused.
Nimbrel::SAXRecord listedEntry(const std::string& name, const std::string& type = "file",
                               std::initializer_list<std::pair<const std::string, std::string>> more = {}) {
    auto record = makeSAXRecord(more);
    (*record)["name"] = name;
    (*record)["type"] = type;
    return record;
}

// The rules take a folder's meta as a list, so this wraps a single record in one. The flags stay
// strings, which lets a case pass "" for a flag that is there but blank, as well as "0" and "1".
Nimbrel::SAXRecordList listedFolderMeta(const std::string& isroot, const std::string& canupload) {
    return {makeSAXRecord({{"isroot", isroot}, {"canupload", canupload}})};
}

}  // namespace

TEST(BrowserRules, RowIcons) {
    // Where a name holds two known extensions, the order of the kinds decides, not the position in
    // the name: "a.doc.pdf" gets the document icon although it ends in ".pdf".
    struct Case {
        std::string name, type;
        int icon;
    } cases[] = {
        {"report.docx.zip", "file", ICON_DOC},  // anywhere in the name, not only at its end
        {"Photo.JPG", "file", ICON_PICTURE},    // case does not matter
        {"x.pdf", "dir", ICON_FOLDER},          // folders by type only
        {"slides.PPTX", "file", ICON_PPT},     {"a.pdf", "file", ICON_PDF},
        {"data.csv", "file", ICON_XLS},        {"scan.cr2", "file", ICON_PICTURE},
        {"notes.txt", "file", ICON_FILE},      {"doc", "file", ICON_FILE},  // no dot, no match
        {"a.doc.pdf", "file", ICON_DOC},                                    // first kind in the table wins
    };
    for (const auto& c : cases) EXPECT_EQ(listIconFor(listedEntry(c.name, c.type)), c.icon) << c.name;
    // The value must match exactly: "Public" gives no icon, unlike the file extensions above,
    // where case is ignored. A record without the field gets no icon either.
    EXPECT_EQ(sharedIconFor(makeSAXRecord({{"isshared", "public"}})), ICON_PUBLIC);
    EXPECT_EQ(sharedIconFor(makeSAXRecord({{"isshared", "private"}})), ICON_PRIVATE);
    EXPECT_EQ(sharedIconFor(makeSAXRecord({{"isshared", "Public"}})), ICON_NONE);
    EXPECT_EQ(sharedIconFor(makeSAXRecord()), ICON_NONE);
}

TEST(BrowserRules, ContextMenuEntries) {
    // This row has every right the cases use. It appears once at the root and once below it, so
    // the shorter menu at the root comes from the folder and not from a missing right.
    const auto all = listedEntry(
        "a.txt", "file",
        {{"candownload", "1"}, {"showquickedit", "1"}, {"canupload", "1"}, {"showlockunlock", "1"}});
    // The ids are compared as vectors, so the order of the menu entries is checked too. A right
    // counts when its value is "1": the row with canupload "true" gets no Delete. An empty meta
    // list counts as an ordinary folder, not the root, which is why the last case still offers
    // Properties.
    struct Case {
        const char* what;
        Nimbrel::SAXRecord row;
        Nimbrel::SAXRecordList meta;
        std::vector<int> ids;
    } cases[] = {
        {"root: a downloadable file offers Download only",
         all,
         listedFolderMeta("1", "1"),
         {ID_CONTEXT_DOWNLOAD}},
        {"root: a folder offers nothing",
         listedEntry("d", "dir", {{"candownload", "1"}}),
         listedFolderMeta("1", "1"),
         {}},
        {"root: a file that cannot be downloaded offers nothing",
         listedEntry("a", "file"),
         listedFolderMeta("1", "1"),
         {}},
        {"every permission",
         all,
         listedFolderMeta("0", "1"),
         {ID_CONTEXT_QUICK_EDIT, ID_CONTEXT_DOWNLOAD, ID_CONTEXT_DELETE, ID_CONTEXT_LOCK, ID_CONTEXT_UNLOCK,
          ID_CONTEXT_PROPERTIES}},
        {"no permission: Properties only",
         listedEntry("a", "file", {{"canupload", "true"}}),
         listedFolderMeta("0", "1"),
         {ID_CONTEXT_PROPERTIES}},
        {"quick edit is for files only",
         listedEntry("d", "dir", {{"showquickedit", "1"}, {"candownload", "1"}}),
         {},
         {ID_CONTEXT_DOWNLOAD, ID_CONTEXT_PROPERTIES}},
    };
    for (const auto& c : cases) EXPECT_EQ(contextMenuEntries(c.row, c.meta), c.ids) << c.what;
}

TEST(BrowserRules, EditMenuEnabling) {
    const auto both = listedEntry("a", "file", {{"canrename", "1"}, {"canupload", "1"}});
    // The same as `both` except for canupload, so any difference in the resulting menu state comes
    // from that right alone.
    const auto renameOnly = listedEntry("b", "file", {{"canrename", "1"}, {"canupload", "0"}});
    const auto neither = listedEntry("c", "file");
    // Cut needs canupload from the folder and from each selected row, while Delete looks at the
    // rows. Copy is on once something is selected outside the root, and Paste depends on the
    // folder alone. Rename wants exactly one row, with canrename: with {both, both} the rights are
    // there, yet it is off.
    struct Case {
        const char* what;
        Nimbrel::SAXRecordList meta;
        std::vector<Nimbrel::SAXRecord> selected;
        EditMenuState state;  // cut, copy, paste, delete, rename
    } cases[] = {
        {"root folder: all off", listedFolderMeta("1", "1"), {both}, {false, false, false, false, false}},
        {"nothing selected: Paste only", listedFolderMeta("0", "1"), {}, {false, false, true, false, false}},
        {"one item with every right", listedFolderMeta("0", "1"), {both}, {true, true, true, true, true}},
        {"two renamable items: no Rename",
         listedFolderMeta("0", "1"),
         {both, both},
         {true, true, true, true, false}},
        {"renamable but not uploadable: Rename stays, Cut and Delete off",
         listedFolderMeta("0", "1"),
         {renameOnly},
         {false, true, true, false, true}},
        {"folder takes no uploads: no Cut, no Paste",
         listedFolderMeta("0", "0"),
         {both},
         {false, true, false, true, true}},
        {"an item without rights among others",
         listedFolderMeta("0", "1"),
         {both, neither},
         {false, true, true, false, false}},
    };
    // The states are compared with == inside EXPECT_TRUE, so a failure shows no field values and
    // the text in `what` has to identify the case.
    for (const auto& c : cases) EXPECT_TRUE(editMenuState(c.meta, c.selected) == c.state) << c.what;
}

TEST(BrowserRules, DropHighlightAndTreeWalk) {
    // An empty path gives the refusing colour even though this meta allows uploads: the path is
    // judged as well as the meta.
    EXPECT_EQ(dropHighlightColour("", listedFolderMeta("0", "1")), "SALMON");  // nothing listed yet
    // A missing meta is not a refusal once a path is listed. The same goes for a blank canupload
    // in the last of these checks, while "0" turns the highlight to salmon. This differs from the
    // menus, where a right has to be "1" to count.
    EXPECT_EQ(dropHighlightColour("/alice", {}), "Light Grey");
    EXPECT_EQ(dropHighlightColour("/", listedFolderMeta("1", "1")), "SALMON");
    EXPECT_EQ(dropHighlightColour("/alice/x", listedFolderMeta("0", "0")), "SALMON");
    EXPECT_EQ(dropHighlightColour("/alice/x", listedFolderMeta("0", "1")), "Light Grey");
    EXPECT_EQ(dropHighlightColour("/alice/x", listedFolderMeta("0", "")), "Light Grey");

    // The test is for a strict ancestor, so a path is not on the way to itself. Comparing leading
    // characters would not do: "/ab/c" starts with "/a", but the next character is "b" and not a
    // separator. The root counts as an ancestor of "/a", the empty string does not.
    struct Case {
        std::string ancestor, target;
        bool onTheWay;
    } cases[] = {
        {"/a", "/a/b", true}, {"/a", "/ab/c", false},  // a sibling whose name is a prefix
        {"/a", "/a", false},  {"/a/b", "/a/b/c/d", true}, {"/", "/a", true},
        {"", "/a", false},    {"/a/b", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOnTheWay(c.ancestor, c.target), c.onTheWay) << c.ancestor << " " << c.target;
    EXPECT_EQ(childServerPath("/alice", "x"), "/alice/x");
    // The root already ends in a slash, so joining with another one would give "//x".
    EXPECT_EQ(childServerPath("/", "x"), "/x");
}

TEST(BrowserRules, TreePaneWidthShowsTheWidestTopLevelName) {
    // The widths follow max(standard, min(widest name, half the room)), with 200 as the standard.
    // For 401 in 801, half the room is 400 in whole pixels, so the name is cut to 400. For 300 in
    // 300, half is 150, and the standard lifts it back to 200.
    struct Case {
        int widestName, room, width;
    } cases[] = {
        {120, 800, 200},  // short names: the standard width
        {200, 800, 200},  // exactly the standard width
        {201, 800, 201},  // one pixel more widens it
        {330, 800, 330},  // a long name shows whole
        {400, 800, 400},  // up to half the room
        {900, 800, 400},  // the list keeps the other half
        {401, 801, 400},
        {300, 300, 200},  // a room too small for half: never narrower than the standard
        {0, 0, 200},      // no names, no room yet
    };
    for (const auto& c : cases)
        EXPECT_EQ(treePaneWidth(200, c.widestName, c.room), c.width) << c.widestName << " in " << c.room;
}

TEST(BrowserHistory, PushBackForward) {
    BrowserHistory history;
    std::string path;
    // Both moves return false on an empty history, and the index is -1 as long as there is no
    // entry.
    EXPECT_FALSE(history.back(path));
    EXPECT_FALSE(history.forward(path));
    EXPECT_EQ(history.index(), -1);
    // Each push makes the new entry the current one, so after three of them the index is 2 and
    // Back leads to the second path, not the third.
    for (const char* p : {"/a", "/a/b", "/a/b/c"}) history.push(p);
    EXPECT_EQ(history.index(), 2);
    ASSERT_TRUE(history.back(path));
    EXPECT_EQ(path, "/a/b");
    ASSERT_TRUE(history.back(path));
    EXPECT_EQ(path, "/a");
    EXPECT_FALSE(history.back(path));
    // Forward goes from "/a" to "/a/b", which shows that the refused Back before it left the
    // position where it was.
    ASSERT_TRUE(history.forward(path));
    EXPECT_EQ(path, "/a/b");
    // A push after Back drops the entries ahead.
    history.push("/x");
    // The push happened at index 1, on "/a/b", so "/a/b/c" was the entry ahead that had to go.
    EXPECT_EQ(history.entries(), (std::vector<std::string>{"/a", "/a/b", "/x"}));
    EXPECT_FALSE(history.forward(path));
    // Equal neighbours are kept.
    history.push("/x");
    EXPECT_EQ(history.entries().size(), 4u);
    history.clear();
    EXPECT_EQ(history.index(), -1);
    EXPECT_TRUE(history.entries().empty());
}

TEST(BrowserQueue, RowsFollowTheirFullPath) {
    // Rows are matched by full path, and a path may occur more than once: adding "/alice/a.txt"
    // again makes a second row instead of updating the first. `added` is the index of the new row,
    // here 2.
    QueueModel model;
    model.apply({AddRow, "a.txt", "/alice/a.txt", "Starting Download"});
    model.apply({AddRow, "b.txt", "/alice/b.txt", "Starting Upload"});
    const auto added = model.apply({AddRow, "a.txt", "/alice/a.txt", "Starting Download"});
    EXPECT_EQ(added.added, 2);

    const auto changed = model.apply({SetStatus, "a.txt", "/alice/a.txt", "Failed Download"});
    // Both rows of the path change, and their indices are reported so that a list showing the rows
    // can update just those.
    EXPECT_EQ(changed.changed, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(model.rows()[0].status, "Failed Download");
    EXPECT_EQ(model.rows()[1].status, "Starting Upload");
    EXPECT_EQ(model.rows()[2].status, "Failed Download");

    // Two rows of one path go together, highest index first (so the list's indices stay right).
    const auto removed = model.apply({RemoveRows, "a.txt", "/alice/a.txt", "Finished Download"});
    EXPECT_EQ(removed.removed, (std::vector<std::size_t>{2, 0}));
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(model.rows()[0].fullPath, "/alice/b.txt");
    // A change for a path with no row finds nothing.
    EXPECT_TRUE(model.apply({SetStatus, "", "/nowhere", "x"}).changed.empty());
    EXPECT_TRUE(model.apply({RemoveRows, "", "/nowhere", "x"}).removed.empty());
    // A record type the model does not know adds nothing, and `added` stays -1, although the path
    // does have a row.
    EXPECT_EQ(model.apply({7, "", "/alice/b.txt", "x"}).added, -1);
}

TEST(BrowserQueue, RowsOfJobReports) {
    // The two directions use remotePath differently. For a download it is the file itself; for an
    // upload it is the receiving folder, so the row's full path is that folder plus the last part
    // of localPath. That is also where the upload row gets its name, since `name` is not set here.
    ActiveThreadContext download;
    download.mode = TRANSFER_DOWNLOAD;
    download.name = "a.txt";
    download.remotePath = "/alice/a.txt";
    ActiveThreadContext upload;
    upload.mode = TRANSFER_UPLOAD;
    upload.remotePath = "/alice/Docs";
    upload.localPath = "/home/u/dir\\odd/file.txt";  // split at both separators

    // A finished transfer removes its row, while a failed one just changes the status, so failures
    // stay in the queue for the user to see.
    struct Case {
        CBQueueData got, want;
    } cases[] = {
        {queuedRow(download), {AddRow, "a.txt", "/alice/a.txt", "Starting Download"}},
        {queuedRow(upload), {AddRow, "file.txt", "/alice/Docs/file.txt", "Starting Upload"}},
        {downloadFinishedRow(download), {RemoveRows, "a.txt", "/alice/a.txt", "Finished Download"}},
        {downloadFailedRow(download), {SetStatus, "a.txt", "/alice/a.txt", "Failed Download"}},
        {uploadFinishedRow(upload), {RemoveRows, "file.txt", "/alice/Docs/file.txt", "Finished Upload"}},
        {uploadFailedRow(upload), {SetStatus, "file.txt", "/alice/Docs/file.txt", "Failed Upload"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.type, c.want.type);
        EXPECT_EQ(c.got.name, c.want.name);
        EXPECT_EQ(c.got.fullPath, c.want.fullPath);
        EXPECT_EQ(c.got.status, c.want.status);
    }
}

TEST(TransferJobs, DownloadJobsTakeOnlySafeNames) {
    // The listing's name is joined to the local folder, so a name that can lead elsewhere has to
    // be refused: "../x" under "/home/u/Downloads" would end up as "/home/u/x". The backslash is
    // refused too, and so is the control character that the explicit length 4 covers.
    struct Case {
        std::string name;
        bool built;
    } cases[] = {
        {"a.txt", true},      {"../x", false}, {"a/b", false},  {"..", false},
        {".", false},         {"", false},     {"a\\b", false}, {std::string("bad\x01", 4), false},
        {"ünïcode ok", true},
    };
    for (const auto& c : cases) {
        ActiveThreadContext job;
        std::string why;
        EXPECT_EQ(buildDownloadJob("/alice/Docs", listedEntry(c.name), "/home/u/Downloads", job, why),
                  c.built)
            << c.name;
        // A refused name must come with a reason. The job's fields are not looked at in that case,
        // so nothing here promises what they hold.
        if (!c.built) {
            EXPECT_NE(why, "") << c.name;
            continue;
        }
        EXPECT_EQ(job.mode, TRANSFER_DOWNLOAD);
        EXPECT_EQ(job.remotePath, "/alice/Docs/" + c.name);
        EXPECT_EQ(job.localPath, "/home/u/Downloads/" + c.name);
        EXPECT_EQ(job.name, c.name);
        EXPECT_FALSE(job.folder);
    }

    // A folder has no part file; two jobs for one target never share one.
    ActiveThreadContext folder, first, second;
    std::string why;
    ASSERT_TRUE(buildDownloadJob("/alice", listedEntry("Docs", "dir"), "/tmp/x", folder, why));
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.partPath, "");
    ASSERT_TRUE(buildDownloadJob("/alice", listedEntry("a.txt"), "/tmp/x", first, why));
    ASSERT_TRUE(buildDownloadJob("/alice", listedEntry("a.txt"), "/tmp/x", second, why));
    EXPECT_NE(first.partPath, second.partPath);
    for (const auto* job : {&first, &second}) {
        // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
        // A part file is the target's path, a dot, a part that differs per job and ".part", which
        // is five characters long.
        EXPECT_EQ(job->partPath.rfind("/tmp/x/a.txt.", 0), 0u) << job->partPath;
        EXPECT_EQ(job->partPath.substr(job->partPath.size() - 5), ".part");
    }
}

TEST(TransferJobs, UploadsOverTwentyMebibytesGoInChunks) {
    // The limit itself still goes in one piece: 20 * 1024 * 1024 is 20971520, and one byte more is
    // sent in chunks. The last size, 1 << 40, has 32 zero bits at its low end, so a size squeezed
    // into 32 bits would read as 0 and wrongly come out as not chunked.
    struct Case {
        std::int64_t size;
        bool chunked;
    } cases[] = {{0, false}, {1, false}, {20971520, false}, {20971521, true}, {1LL << 40, true}};
    for (const auto& c : cases) {
        const ActiveThreadContext job = buildUploadJob("/alice/Docs", "/home/u/f.bin", c.size);
        EXPECT_EQ(job.chunked, c.chunked) << c.size;
        EXPECT_EQ(job.mode, TRANSFER_UPLOAD);
        EXPECT_EQ(job.remotePath, "/alice/Docs");
        EXPECT_EQ(job.localPath, "/home/u/f.bin");
        EXPECT_EQ(job.name, "");
        EXPECT_EQ(job.partPath, "");
    }
    EXPECT_EQ(kBrowserChunkSize, 0x1400000);
}
