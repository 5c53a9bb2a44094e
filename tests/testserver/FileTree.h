// The server's file storage: one tree of folders and files, addressed by server paths.
//
// Top-level folders: "/<user>" (each user's own files, made when the user is added),
// "/SHARED/<owner>" (files shared by an owner) and "/EXTERNAL" (network folders). Each item has an
// id and a version so that the listing and sync endpoints can report and compare them.
//
// Sync stamps: every change of the tree is stamped from one server clock (100-ns units since
// 1582-10-15 UTC, strictly increasing) with the peer that made it: the server's own peer, or the
// device a control call acts for (ActingPeer). An item keeps its id through moves and renames;
// a deletion, and the old place of a moved item, leave a Tombstone with the item's id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileData.h"
#include "ItemAnnotations.h"

namespace testserver {

// Who made an item and its last change, and when (server clock).
struct SyncStamp {
    std::int64_t createVersion = 0;
    std::string createPeer;
    std::int64_t updateVersion = 0;
    std::string updatePeer;
};

// The newest change of each peer an item (or its tombstone) has been stamped with before its
// current stamp. A folder's status set counts these too: a change once seen stays seen when a
// later change (a deletion, a move, an upload, a recheck) stamps the item again, so a status
// set never moves back.
using SeenStamps = std::map<std::string, std::int64_t>;
void rememberStamp(SeenStamps& seen, const SyncStamp& stamp);

struct FileNode {
    std::string name;
    bool folder = true;
    std::string content;           // file bytes
    std::int64_t modified = 0;     // seconds since the epoch, UTC
    std::string id;                // UUID text; kept through moves and renames, never reused
    std::uint64_t version = 1;     // content version number: bumped on every change of the item
    SyncStamp stamp;
    SeenStamps seen;
    std::map<std::string, std::unique_ptr<FileNode>> children;  // by name, folders only
    // Large uploads keep their bytes on disk instead of in `content` (FileData.h); readers use
    // bytes() and size().
    std::shared_ptr<const Blob> blob;
    // Earlier versions, oldest first (uploads over an existing file and the version calls).
    std::vector<StoredVersion> history;
    std::uint64_t size() const { return blob ? blob->size : content.size(); }
    FileBytes bytes() const { return FileBytes{blob ? std::string() : content, blob}; }
    ItemAnnotations notes;  // lock, share link, metadata, access list: they move with the item
};

// What a deleted item, or the old place of a moved one, leaves behind: the item's id and last
// facts at that path, stamped with the deletion.
struct Tombstone {
    std::string id;
    std::string path;
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    SyncStamp stamp;
    SeenStamps seen;
};

class FileTree {
public:
    FileTree();

    // ---- Sync stamps ----
    // The server's own peer id, which stamps every change not made for a device.
    const std::string& serverPeer() const { return serverPeer_; }
    void setServerPeer(const std::string& peer) { serverPeer_ = peer; }
    // While it lives, the tree's changes are stamped with `peer` (a device) instead of the
    // server's peer.
    class ActingPeer {
    public:
        ActingPeer(FileTree& tree, const std::string& peer) : tree_(tree), old_(tree.actingPeer_) {
            tree_.actingPeer_ = peer;
        }
        ~ActingPeer() { tree_.actingPeer_ = old_; }
        ActingPeer(const ActingPeer&) = delete;
        ActingPeer& operator=(const ActingPeer&) = delete;

    private:
        FileTree& tree_;
        std::string old_;
    };
    // The next version of the server clock: now, or one more than the last when the clock has
    // not moved on.
    std::int64_t nextVersion();
    // Stamps a change of the item (its content or its facts) by the acting peer.
    void touch(FileNode& node);
    // Every tombstone, in the order they were left.
    const std::vector<Tombstone>& tombstones() const { return tombstones_; }
    // Stamps the item at `path` anew, or, when none is there, the newest tombstone at that path;
    // false when there is neither.
    bool recheck(const std::string& path);
    // The newest tombstone at `path`, or null.
    const Tombstone* newestTombstone(const std::string& path) const;

    // Splits "/a/b/c" into its components; empty components and "." are dropped, ".." is
    // refused (returns false).
    static bool split(const std::string& path, std::vector<std::string>& parts);

    FileNode* find(const std::string& path);
    const FileNode* find(const std::string& path) const;
    // Creates the folder and any missing parents; null when a file is in the way or the path is bad.
    FileNode* ensureFolder(const std::string& path);
    // Creates or replaces a file (parents are created); null when the path is bad.
    FileNode* putFile(const std::string& path, const std::string& content, std::int64_t modified);
    // Deletes the item and everything in it, leaving a tombstone for each, the contents first.
    bool remove(const std::string& path);
    // "folder|file <path> <size> v<version>" lines, depth first, for debugging.
    std::string describe() const;

    // ---- Edits of the explorer endpoints (FileTreeEdit.cpp) ----
    // A name the tree accepts for an item: not empty, ".", ".."; no '/' or control character.
    static bool validName(const std::string& name);
    // "/a/b/c" -> "/a/b" and "c"; false for the root or a bad path.
    static bool splitParent(const std::string& path, std::string& parent, std::string& name);
    // A new folder `name` in the existing folder `parent`. Null with the reason in `why`.
    FileNode* makeFolder(const std::string& parent, const std::string& name, std::int64_t modified, std::string& why);
    // A deep copy of the item at `path` into the folder `folder`, under the same name: new ids,
    // version 1, no lock or share link. Refused when the name is taken or the folder lies inside
    // the item.
    FileNode* copyInto(const std::string& path, const std::string& folder, std::string& why);
    // Gives the item at `from` the full path `to` (another folder, another name, or both). Its id
    // stays, its version goes up; it and everything in it are stamped anew, and each leaves a
    // tombstone (same id) at its old path. An item already at `to` is replaced (deleted) only
    // with `overwrite`.
    FileNode* move(const std::string& from, const std::string& to, bool overwrite, std::string& why);
    // Every item at or below `path` with its full path, depth first (the item first).
    std::vector<std::pair<std::string, FileNode*>> walk(const std::string& path);

private:
    FileNode* child(FileNode* parent, const std::string& name, bool folder, bool create);
    std::unique_ptr<FileNode> clone(const FileNode& from);
    // A new id and a creation stamp by the acting peer.
    void stampNew(FileNode& node);
    const std::string& actingPeer() const { return actingPeer_.empty() ? serverPeer_ : actingPeer_; }
    // Tombstones for the item at `path` and everything in it, the contents first.
    void bury(const std::string& path);
    std::unique_ptr<FileNode> root_;
    std::string serverPeer_;
    std::string actingPeer_;
    std::int64_t lastVersion_ = 0;
    std::vector<Tombstone> tombstones_;
};

}  // namespace testserver
