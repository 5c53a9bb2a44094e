// What the transfer endpoints keep between requests: the uploads in progress (their pieces land
// in a file on disk, at their offsets), the download tickets of redirected downloads, and the
// settings tests change through the control API. Part of ServerState; guarded by its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "FileData.h"

namespace testserver {

struct TransferSettings {
    // Non-empty: a download asked with "redirect=1" is answered 302 to this base URL +
    // "/storage/download?ticket=...". Empty: served directly.
    std::string redirectBase;
    // Replies of file bodies without Content-Length (chunked).
    bool chunkedReplies = false;
    // Every API reply (XML, text and file bodies alike) without Content-Length and not chunked:
    // its body ends when the server closes the connection, over TLS with a close_notify first.
    // Takes precedence over chunkedReplies.
    bool untilCloseReplies = false;
    // Uploads larger than this keep their bytes on disk.
    std::uint64_t memoryLimit = 8u << 20;
    // Bytes the files of each owner ("/<owner>") may take in all; -1: no limit.
    std::int64_t quotaBytes = -1;
};

// An upload whose pieces are still arriving, by target server path (and user).
struct PendingUpload {
    std::string path;           // the disk file the pieces are written into
    std::uint64_t received = 0; // bytes from offset 0 without a gap
    int fd = -1;
    // A small file sent whole in one request collects here instead, without a disk file.
    std::string memory;
    bool inMemory() const { return path.empty(); }
};

class TransferStore {
public:
    TransferStore() = default;
    ~TransferStore();
    TransferStore(const TransferStore&) = delete;
    TransferStore& operator=(const TransferStore&) = delete;

    // The folder that holds upload data and large files; created when set.
    void setFolder(const std::string& folder);
    // A new file name in that folder.
    std::string newDataPath();

    TransferSettings settings;
    std::map<std::string, std::shared_ptr<PendingUpload>> uploads;
    std::map<std::string, FileBytes> tickets;

private:
    std::string folder_;
};

}  // namespace testserver
