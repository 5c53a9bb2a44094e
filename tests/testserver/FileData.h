// The bytes of a stored file and the earlier versions the server keeps of it.
//
// Small files keep their bytes in memory (FileNode::content). Large uploads keep them in a file
// on disk (a Blob), so the server never holds a large file in memory; readers take a FileBytes
// snapshot under the state lock and stream from it afterwards. A Blob's disk file is removed
// when the last node, version or download holding it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace testserver {

struct Blob {
    Blob(std::string p, std::uint64_t s) : path(std::move(p)), size(s) {}
    ~Blob();
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    std::string path;
    std::uint64_t size = 0;
};

// The bytes of one file: `blob` when set, else `content`.
struct FileBytes {
    std::string content;
    std::shared_ptr<const Blob> blob;
    std::uint64_t size() const { return blob ? blob->size : content.size(); }
};

// An earlier version of a file.
struct StoredVersion {
    std::string fileId;          // the version id the version calls take ("<item id>.<version>")
    std::uint64_t number = 0;    // the file's version number when this was its content
    FileBytes bytes;
    std::int64_t modified = 0;   // seconds since the epoch, UTC
    std::string createdBy;
    std::int64_t versionedOn = 0;  // when it was replaced, seconds since the epoch
};

}  // namespace testserver
