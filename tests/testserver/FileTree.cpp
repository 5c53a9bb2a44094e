/*
 * Keeps a tree of folders and files in memory, finds items by path and leaves tombstones for what
 * is removed. Paths go through split, and lookup and creation both step down the tree with child.
 * Every change takes its number from nextVersion, so stamps of items and tombstones can be
 * compared with each other. An item's current stamp is saved in its seen set before a new one
 * replaces it, and tombstones are made while the item is still in the tree.
 */
#include "FileTree.h"

#include <sstream>

#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

namespace testserver {

FileTree::FileTree()
    : root_(std::make_unique<FileNode>()),
      serverPeer_(Poco::UUIDGenerator::defaultGenerator().createRandom().toString()) {
    // Needs serverPeer_ to be set already: with no acting peer, the stamp takes the server's id.
    stampNew(*root_);
    ensureFolder("/SHARED");
    ensureFolder("/EXTERNAL");
}

std::int64_t FileTree::nextVersion() {
    // 100-ns intervals between 1582-10-15 and 1970-01-01.
    constexpr std::int64_t kUuidEpochOffset = 122192928000000000LL;
    const std::int64_t now = static_cast<std::int64_t>(Poco::Timestamp().epochMicroseconds()) * 10 + kUuidEpochOffset;
    // Two calls within the same microsecond, or a clock set back, would repeat or lower the
    // number; counting on from the last one keeps it strictly increasing. If the last was 500 and
    // now is 500 or 480, the result is 501.
    lastVersion_ = now > lastVersion_ ? now : lastVersion_ + 1;
    return lastVersion_;
}

void FileTree::stampNew(FileNode& node) {
    node.id = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    // One number serves for both, so a new item's creation and update versions are equal.
    node.stamp.createVersion = node.stamp.updateVersion = nextVersion();
    node.stamp.createPeer = node.stamp.updatePeer = actingPeer();
}

void rememberStamp(SeenStamps& seen, const SyncStamp& stamp) {
    if (stamp.updatePeer.empty()) return;
    // A peer not seen before starts at 0 here, and the entry only ever grows, so an older stamp
    // cannot lower it.
    std::int64_t& version = seen[stamp.updatePeer];
    if (stamp.updateVersion > version) version = stamp.updateVersion;
}

void FileTree::touch(FileNode& node) {
    // Must come before the new stamp is written, or the change being replaced would be lost from
    // the set.
    rememberStamp(node.seen, node.stamp);
    node.stamp.updateVersion = nextVersion();
    node.stamp.updatePeer = actingPeer();
}

bool FileTree::recheck(const std::string& path) {
    if (FileNode* node = find(path)) {
        touch(*node);
        return true;
    }
    // The cast only drops the const added by the lookup; the tombstone itself lives in this
    // object's own vector.
    Tombstone* newest = const_cast<Tombstone*>(newestTombstone(path));
    if (!newest) return false;
    rememberStamp(newest->seen, newest->stamp);
    newest->stamp.updateVersion = nextVersion();
    newest->stamp.updatePeer = actingPeer();
    return true;
}

// Rebuilds the path from its parts so that "/a//b/" matches a tombstone stored as "/a/b". The
// result points into tombstones_, so it must not be kept across a call that adds one.
const Tombstone* FileTree::newestTombstone(const std::string& path) const {
    std::vector<std::string> parts;
    if (!split(path, parts)) return nullptr;
    std::string normal;
    for (const auto& p : parts) normal += "/" + p;
    const Tombstone* newest = nullptr;
    for (const auto& t : tombstones_)
        if (t.path == normal && (!newest || t.stamp.updateVersion > newest->stamp.updateVersion)) newest = &t;
    return newest;
}

void FileTree::bury(const std::string& path) {
    auto items = walk(path);
    // Contents before the folder that holds them.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const FileNode& node = *it->second;
        Tombstone t;
        t.id = node.id;
        t.path = it->first;
        t.name = node.name;
        t.folder = node.folder;
        t.size = node.size();
        t.modified = node.modified;
        t.stamp = node.stamp;
        t.seen = node.seen;
        rememberStamp(t.seen, node.stamp);
        t.stamp.updateVersion = nextVersion();
        t.stamp.updatePeer = actingPeer();
        tombstones_.push_back(std::move(t));
    }
}

bool FileTree::split(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    // For "/a/b" the pieces are "", "a" and "b"; the empty one is dropped. An empty path or "/"
    // gives no parts, which the callers take as the root.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// An existing item is returned whatever its kind: `folder` counts only when a new one is made, so
// callers must check the kind themselves.
FileNode* FileTree::child(FileNode* parent, const std::string& name, bool folder, bool create) {
    if (!parent || !parent->folder) return nullptr;
    auto it = parent->children.find(name);
    if (it != parent->children.end()) return it->second.get();
    if (!create) return nullptr;
    auto node = std::make_unique<FileNode>();
    node->name = name;
    node->folder = folder;
    stampNew(*node);
    FileNode* raw = node.get();
    parent->children.emplace(name, std::move(node));
    return raw;
}

FileNode* FileTree::find(const std::string& path) {
    std::vector<std::string> parts;
    if (!split(path, parts)) return nullptr;
    FileNode* node = root_.get();
    for (const auto& p : parts) {
        node = child(node, p, true, false);
        if (!node) return nullptr;
    }
    return node;
}

const FileNode* FileTree::find(const std::string& path) const { return const_cast<FileTree*>(this)->find(path); }

FileNode* FileTree::ensureFolder(const std::string& path) {
    std::vector<std::string> parts;
    if (!split(path, parts)) return nullptr;
    FileNode* node = root_.get();
    for (const auto& p : parts) {
        node = child(node, p, true, true);
        // With a file in the way the call fails, but folders made earlier on the path stay.
        if (!node || !node->folder) return nullptr;
    }
    return node;
}

FileNode* FileTree::putFile(const std::string& path, const std::string& content, std::int64_t modified) {
    std::string parentPath, name;
    FileNode* parent = splitParent(path, parentPath, name) ? ensureFolder(parentPath) : nullptr;
    if (!parent) return nullptr;
    // Has to be read before child creates the entry; a new file already has its stamp from there
    // and must not be touched again.
    const bool existed = parent->children.count(name) > 0;
    FileNode* file = child(parent, name, false, true);
    if (!file || file->folder) return nullptr;
    // A file just created has no content and a modified time of 0, so it stays at version 1.
    if (!file->content.empty() || file->modified != 0) ++file->version;
    if (existed) touch(*file);
    file->content = content;
    // size() and bytes() prefer the blob, so one left over would hide the new content.
    file->blob.reset();
    file->modified = modified;
    return file;
}

bool FileTree::remove(const std::string& path) {
    std::string parentPath, name;
    // splitParent refuses the root, so the root can never be removed.
    FileNode* parent = splitParent(path, parentPath, name) ? find(parentPath) : nullptr;
    if (!parent || !parent->children.count(name)) return false;
    // Before the erase, since it walks the live items to copy their ids and stamps.
    bury(path);
    parent->children.erase(name);
    return true;
}

std::string FileTree::describe() const {
    std::ostringstream out;
    struct Walk {
        std::ostringstream& out;
        void operator()(const FileNode& n, const std::string& path) {
            for (const auto& [name, c] : n.children) {
                std::string p = path + "/" + name;
                out << (c->folder ? "folder " : "file ") << p << " " << c->size() << " v" << c->version
                    << "\n";
                if (c->folder) (*this)(*c, p);
            }
        }
    } walk{out};
    walk(*root_, "");
    return out.str();
}

}  // namespace testserver
