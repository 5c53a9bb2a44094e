// The removal of a folder judged empty: it goes only while it holds nothing but the system's own
// files, and never with anything put in it up to the moment of the removal; nothing is deleted
// recursively, to the Trash or for good.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "dunmere/engine/worker/EmptiedFolder.h"
#include "platform/Folders.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {

using Tree = std::map<std::string, std::string>;
// These texts mark folders and links in a Tree and are compared by value, so make would turn a
// file whose content is "<dir>" into a folder; no case may use them as content.
const char* const kDir = "<dir>";
const char* const kLink = "<link>";

// Below `root`: a file's content, kDir for a folder, kLink for a symbolic link.
void walkTree(const std::string& root, const std::string& relative, Tree& out) {
    // A folder that cannot be opened adds nothing, so a missing one reads as an empty tree. The
    // Trash checks count on that once the Trash has been removed.
    DIR* dir = ::opendir((root + (relative.empty() ? "" : "/" + relative)).c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat looks at the entry itself. With stat, a link to a folder would be walked as a
        // folder, and make points its links at the very folder being walked.
        if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            out[child] = kLink;
        } else if (S_ISDIR(st.st_mode)) {
            out[child] = kDir;
            walkTree(root, child, out);
        } else {
            out[child] = readFile(root + "/" + child);
        }
    }
    ::closedir(dir);
}

Tree treeOf(const std::string& root) {
    Tree tree;
    walkTree(root, "", tree);
    return tree;
}

// Creates the items in the map's order, which puts a folder before what lies in it ("sub" before
// "sub/x"). ASSERT_EQ leaves only this function, which is why it returns void and why a caller has
// to check for a fatal failure itself.
void make(const std::string& root, const Tree& items) {
    for (const auto& [path, content] : items) {
        const std::string full = root + "/" + path;
        if (content == kDir)
            std::filesystem::create_directories(full);
        else if (content == kLink)
            ASSERT_EQ(::symlink(root.c_str(), full.c_str()), 0) << full;
        else
            writeFile(full, content);
    }
}

std::string shown(EmptiedFolderRemoval outcome) {
    switch (outcome) {
        case EmptiedFolderRemoval::removed:
            return "removed";
        case EmptiedFolderRemoval::notEmpty:
            return "notEmpty";
        case EmptiedFolderRemoval::failed:
            return "failed";
    }
    return "?";
}

}  // namespace

// Runs each case to the Trash and for good, expecting the same outcome and the same remains both
// times; only the Trash's content differs. The hook plays another program that writes into the
// folder at the last moment.
TEST(EmptiedFolder, GoesOnlyWhileItHoldsNothingButTheSystemsFiles) {
    const struct Case {
        const char* what;
        Tree inFolder;  // below the folder before the removal
        Tree landed;    // put in it just before the rmdir
        EmptiedFolderRemoval outcome;
        Tree left;     // below the folder after (when it stays)
        Tree trashed;  // what the Trash holds after, when deletions go there
    } cases[] = {
        {"empty", {}, {}, EmptiedFolderRemoval::removed, {}, {}},
        {"the system's files",
         {{"Thumbs.db", "thumbs"}, {"desktop.ini", "ini"}, {"Desktop.ini", "Ini"}},
         {},
         EmptiedFolderRemoval::removed,
         {},
         {{"Thumbs.db", "thumbs"}, {"desktop.ini", "ini"}, {"Desktop.ini", "Ini"}}},
        {"a file", {{"a.txt", "mine"}}, {}, EmptiedFolderRemoval::notEmpty, {{"a.txt", "mine"}}, {}},
        {"a hidden file", {{".x", "mine"}}, {}, EmptiedFolderRemoval::notEmpty, {{".x", "mine"}}, {}},
        {"a file beside the system's",
         {{"Thumbs.db", "thumbs"}, {"a.txt", "mine"}},
         {},
         EmptiedFolderRemoval::notEmpty,
         {{"Thumbs.db", "thumbs"}, {"a.txt", "mine"}},
         {}},
        {"an empty folder", {{"sub", kDir}}, {}, EmptiedFolderRemoval::notEmpty, {{"sub", kDir}}, {}},
        {"a folder named as a system file",
         {{"Thumbs.db", kDir}},
         {},
         EmptiedFolderRemoval::notEmpty,
         {{"Thumbs.db", kDir}},
         {}},
        {"a link named as a system file",
         {{"Thumbs.db", kLink}},
         {},
         EmptiedFolderRemoval::notEmpty,
         {{"Thumbs.db", kLink}},
         {}},
        {"a file saved just before the removal",
         {},
         {{"x.txt", "saved just then"}},
         EmptiedFolderRemoval::notEmpty,
         {{"x.txt", "saved just then"}},
         {}},
        {"a folder made just before the removal",
         {},
         {{"new", kDir}},
         EmptiedFolderRemoval::notEmpty,
         {{"new", kDir}},
         {}},
        {"a file saved just before, after the system's file went",
         {{"Thumbs.db", "thumbs"}},
         {{"x.txt", "saved just then"}},
         EmptiedFolderRemoval::notEmpty,
         {{"x.txt", "saved just then"}},
         {{"Thumbs.db", "thumbs"}}},
    };
    const std::string trash = Platform::dataHome() + "/Trash";
    for (const Case& c : cases) {
        for (const bool toTrash : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (toTrash ? ", to the Trash" : ", for good"));
            // The Trash is shared by all rounds while the folder is new in each; without this, an
            // earlier round's items would show up in the comparison below.
            std::filesystem::remove_all(trash);
            TempDir dir;
            const std::string folder = dir / "docs";
            std::filesystem::create_directories(folder);
            ASSERT_NO_FATAL_FAILURE(make(folder, c.inFolder));
            bool called = false;
            const EmptiedFolderRemoval outcome = removeFolderWhileEmpty(folder, toTrash, [&] {
                called = true;
                make(folder, c.landed);
            });
            EXPECT_EQ(shown(outcome), shown(c.outcome));
            // The hook is due only when the removal gets as far as the rmdir. "a file" lands
            // nothing and ends as notEmpty: false. "empty" ends as removed: true. "a file saved
            // just before the removal" ends as notEmpty but has something to land: true.
            EXPECT_EQ(called, !c.landed.empty() || c.outcome == EmptiedFolderRemoval::removed)
                << "asked just before the rmdir, and only then";
            if (c.outcome == EmptiedFolderRemoval::removed) {
                EXPECT_FALSE(fileExists(folder));
            } else {
                // In the last case Thumbs.db goes before x.txt lands, so x.txt alone is left: the
                // system's file is not put back.
                EXPECT_EQ(treeOf(folder), c.left);
            }
            EXPECT_EQ(treeOf(trash + "/files"), toTrash ? c.trashed : Tree{})
                << "nothing else reaches the Trash";
        }
    }
}

TEST(EmptiedFolder, WhatIsNoFolderOrCannotGoFailsAndStays) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    ASSERT_EQ(::symlink((dir / "empty").c_str(), (dir / "link").c_str()), 0);
    writeFile(dir / "file", "a file");
    for (const bool toTrash : {true, false}) {
        SCOPED_TRACE(toTrash ? "to the Trash" : "for good");
        // The trailing slash makes "link/" resolve to the folder behind the link, so a check of
        // that path alone would see a real, empty folder.
        for (const char* name : {"link", "link/", "file", "missing"}) {
            SCOPED_TRACE(name);
            std::string why;
            EXPECT_EQ(shown(removeFolderWhileEmpty(dir / name, toTrash, {}, &why)),
                      shown(EmptiedFolderRemoval::failed));
            EXPECT_FALSE(why.empty());
        }
        EXPECT_TRUE(fileExists(dir / "empty"));
        EXPECT_EQ(readFile(dir / "file"), "a file");
        // stat would answer for the link's target; lstat shows that the link itself is still
        // there.
        struct stat st;
        EXPECT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    }

    // A Trash that cannot take the system's file: it stays, and so does the folder.
    const std::string trash = Platform::dataHome() + "/Trash";
    // A plain file in the Trash's place keeps its folder from being made. It is unlinked at the
    // end, or later tests in this process would find it there.
    std::filesystem::remove_all(trash);
    writeFile(trash, "not a folder");
    // The folder needs this file for the test: with nothing in it, there would be nothing to move
    // to the Trash.
    writeFile(dir / "empty/Thumbs.db", "thumbs");
    std::string why;
    EXPECT_EQ(shown(removeFolderWhileEmpty(dir / "empty", true, {}, &why)),
              shown(EmptiedFolderRemoval::failed));
    EXPECT_NE(why.find("Thumbs.db"), std::string::npos) << why;
    EXPECT_EQ(readFile(dir / "empty/Thumbs.db"), "thumbs");
    ::unlink(trash.c_str());
}
