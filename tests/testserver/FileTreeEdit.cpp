// The tree edits behind the explorer endpoints: create folder, copy, move and rename.
#include "FileTree.h"

namespace testserver {

// "." and ".." are refused because split drops the one and rejects the other, so such an item
// could not be reached by path.
bool FileTree::validName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not count as negative and fail
    // the control character test.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Both results come from the cleaned parts: "/a//b/" gives "/a" and "b", and "/a" gives "/" and
// "a". They are left unchanged on failure.
bool FileTree::splitParent(const std::string& path, std::string& parent, std::string& name) {
    std::vector<std::string> parts;
    if (!split(path, parts) || parts.empty()) return false;
    name = parts.back();
    parts.pop_back();
    parent.clear();
    for (const auto& p : parts) parent += "/" + p;
    if (parent.empty()) parent = "/";
    return true;
}

FileNode* FileTree::makeFolder(const std::string& parentPath, const std::string& name, std::int64_t modified,
                               std::string& why) {
    if (!validName(name)) {
        why = "Invalid folder name";
        return nullptr;
    }
    FileNode* parent = find(parentPath);
    if (!parent || !parent->folder) {
        why = "Parent folder not found";
        return nullptr;
    }
    // Without this check child would hand back the existing item, perhaps a file, and its modified
    // time would be overwritten.
    if (parent->children.count(name)) {
        why = "TDNX-01449-A file or folder with this name already exists";
        return nullptr;
    }
    FileNode* folder = child(parent, name, true, true);
    folder->modified = modified;
    return folder;
}

// Builds the copy detached from the tree, so the caller has to insert it. Version, history and
// seen set keep the defaults of a new node, and of the notes only the metadata is taken over.
std::unique_ptr<FileNode> FileTree::clone(const FileNode& from) {
    auto node = std::make_unique<FileNode>();
    node->name = from.name;
    node->folder = from.folder;
    node->content = from.content;
    node->blob = from.blob;  // bytes on disk never change: the copy shares them
    node->modified = from.modified;
    stampNew(*node);  // before its contents: a folder is older than what it holds
    node->notes.metadata = from.notes.metadata;
    for (const auto& [name, c] : from.children) node->children.emplace(name, clone(*c));
    return node;
}

FileNode* FileTree::copyInto(const std::string& path, const std::string& folderPath, std::string& why) {
    std::string parentPath, name;
    FileNode* item = splitParent(path, parentPath, name) ? find(path) : nullptr;
    if (!item) {
        why = "File not found";
        return nullptr;
    }
    FileNode* folder = find(folderPath);
    if (!folder || !folder->folder) {
        why = "Destination folder not found";
        return nullptr;
    }
    // The walk starts with the item itself, so this refuses both the item and any folder below it
    // as the destination.
    for (const auto& [inside, node] : walk(path))
        if (node == folder) {
            why = "Cannot copy a folder into itself";
            return nullptr;
        }
    // This also refuses a copy into the item's own folder, where the name is taken by the item
    // itself.
    if (folder->children.count(name)) {
        why = "An item named " + name + " already exists in the destination folder";
        return nullptr;
    }
    auto copy = clone(*item);
    FileNode* raw = copy.get();
    folder->children.emplace(name, std::move(copy));
    return raw;
}

// All checks come before the first change, so a refused move leaves the tree and its tombstones as
// they were.
FileNode* FileTree::move(const std::string& from, const std::string& to, bool overwrite, std::string& why) {
    std::string fromParent, fromName, toParent, toName;
    FileNode* item = splitParent(from, fromParent, fromName) ? find(from) : nullptr;
    if (!item) {
        why = "File not found";
        return nullptr;
    }
    if (!splitParent(to, toParent, toName) || !validName(toName)) {
        why = "Invalid name";
        return nullptr;
    }
    FileNode* target = find(toParent);
    if (!target || !target->folder) {
        why = "Destination folder not found";
        return nullptr;
    }
    for (const auto& [inside, node] : walk(from))
        if (node == target) {
            why = "Cannot move a folder into itself";
            return nullptr;
        }
    FileNode* source = find(fromParent);
    // Moving an item onto itself succeeds without a new stamp, version or tombstone.
    if (source == target && fromName == toName) return item;
    auto existing = target->children.find(toName);
    if (existing != target->children.end()) {
        if (!overwrite) {
            why = "An item named " + toName + " already exists";
            return nullptr;
        }
        // Moving "/a/b/c" to "/a/b" would delete "b" and with it the item being moved, so it is
        // refused even with overwrite.
        for (const auto& [inside, node] : walk(to))
            if (node == item) {
                why = "Cannot replace a folder that holds the item";
                return nullptr;
            }
        bury(to);
        target->children.erase(existing);
    }
    // Done while the items are still at their old paths. The tombstones thus get lower versions
    // than the stamps given at the new place below.
    bury(from);
    // Ownership is taken out first; erasing the entry while it still held the node would destroy
    // the item and its contents.
    auto node = std::move(source->children.at(fromName));
    source->children.erase(fromName);
    node->name = toName;
    // Only the moved item's version goes up; its contents just get new stamps.
    ++node->version;
    FileNode* raw = node.get();
    // The node must be back in the tree under its new name before the walk below, which looks it
    // up by path.
    target->children.emplace(toName, std::move(node));
    // The item and its contents, folders before what they hold.
    for (auto& [inside, moved] : walk(to)) touch(*moved);
    return raw;
}

// Gives an empty list when nothing is at the path. The pointers are not owned and hold only until
// the item is removed; siblings come in name order.
std::vector<std::pair<std::string, FileNode*>> FileTree::walk(const std::string& path) {
    std::vector<std::pair<std::string, FileNode*>> out;
    FileNode* start = find(path);
    if (!start) return out;
    struct Walk {
        std::vector<std::pair<std::string, FileNode*>>& out;
        void operator()(FileNode* n, const std::string& p) {
            out.emplace_back(p, n);
            // The root's "/" is left out of the prefix, so its children become "/a" and not "//a".
            for (auto& [name, c] : n->children) (*this)(c.get(), (p == "/" ? "" : p) + "/" + name);
        }
    } w{out};
    std::vector<std::string> parts;
    split(path, parts);
    std::string normal;
    for (const auto& p : parts) normal += "/" + p;
    w(start, normal.empty() ? "/" : normal);
    return out;
}

}  // namespace testserver
