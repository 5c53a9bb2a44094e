#include "FileTree.h"

#include <sstream>

namespace testserver {

FileTree::FileTree() : root_(std::make_unique<FileNode>()) {
    root_->id = nextId_++;
    ensureFolder("/SHARED");
    ensureFolder("/EXTERNAL");
}

bool FileTree::split(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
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

FileNode* FileTree::child(FileNode* parent, const std::string& name, bool folder, bool create) {
    if (!parent || !parent->folder) return nullptr;
    auto it = parent->children.find(name);
    if (it != parent->children.end()) return it->second.get();
    if (!create) return nullptr;
    auto node = std::make_unique<FileNode>();
    node->name = name;
    node->folder = folder;
    node->id = nextId_++;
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
        if (!node || !node->folder) return nullptr;
    }
    return node;
}

FileNode* FileTree::putFile(const std::string& path, const std::string& content, std::int64_t modified) {
    std::string parentPath, name;
    FileNode* parent = splitParent(path, parentPath, name) ? ensureFolder(parentPath) : nullptr;
    if (!parent) return nullptr;
    FileNode* file = child(parent, name, false, true);
    if (!file || file->folder) return nullptr;
    if (!file->content.empty() || file->modified != 0) ++file->version;
    file->content = content;
    file->blob.reset();
    file->modified = modified;
    return file;
}

bool FileTree::remove(const std::string& path) {
    std::string parentPath, name;
    FileNode* parent = splitParent(path, parentPath, name) ? find(parentPath) : nullptr;
    return parent && parent->children.erase(name) > 0;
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
