// The server's file storage: one tree of folders and files, addressed by server paths.
//
// Top-level folders: "/<user>" (each user's own files, made when the user is added),
// "/SHARED/<owner>" (files shared by an owner) and "/EXTERNAL" (network folders). Each item has an
// id and a version so that the listing and sync endpoints can report and compare them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileData.h"
#include "ItemAnnotations.h"

namespace testserver {

struct FileNode {
    std::string name;
    bool folder = true;
    std::string content;           // file bytes
    std::int64_t modified = 0;     // seconds since the epoch, UTC
    std::uint64_t id = 0;          // unique within the tree, never reused
    std::uint64_t version = 1;     // bumped on every change of the item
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

class FileTree {
public:
    FileTree();

    // Splits "/a/b/c" into its components; empty components and "." are dropped, ".." is
    // refused (returns false).
    static bool split(const std::string& path, std::vector<std::string>& parts);

    FileNode* find(const std::string& path);
    const FileNode* find(const std::string& path) const;
    // Creates the folder and any missing parents; null when a file is in the way or the path is bad.
    FileNode* ensureFolder(const std::string& path);
    // Creates or replaces a file (parents are created); null when the path is bad.
    FileNode* putFile(const std::string& path, const std::string& content, std::int64_t modified);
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
    // stays, its version goes up. An item already at `to` is replaced only with `overwrite`.
    FileNode* move(const std::string& from, const std::string& to, bool overwrite, std::string& why);
    // Every item at or below `path` with its full path, depth first (the item first).
    std::vector<std::pair<std::string, FileNode*>> walk(const std::string& path);

private:
    FileNode* child(FileNode* parent, const std::string& name, bool folder, bool create);
    std::unique_ptr<FileNode> clone(const FileNode& from);
    std::unique_ptr<FileNode> root_;
    std::uint64_t nextId_ = 1;
};

}  // namespace testserver
