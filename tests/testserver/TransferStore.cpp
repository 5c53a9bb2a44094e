/*
 * Ties data files to the objects that name them: a Blob unlinks its file when destroyed, and the
 * store closes and unlinks uploads it still holds.
 */
#include "TransferStore.h"

#include <unistd.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include "ServerState.h"

namespace testserver {

Blob::~Blob() {
    if (!path.empty()) ::unlink(path.c_str());
}

TransferStore::~TransferStore() {
    for (auto& [key, upload] : uploads) {
        if (upload->fd >= 0) ::close(upload->fd);
        if (!upload->inMemory()) ::unlink(upload->path.c_str());
    }
}

void TransferStore::setFolder(const std::string& folder) {
    folder_ = folder;
    Poco::File(folder_).createDirectories();
}

std::string TransferStore::newDataPath() {
    // Without a set folder, the first call makes a temporary one; later calls reuse it.
    if (folder_.empty()) setFolder(Poco::TemporaryFile::tempName("dunmere-testserver-data-"));
    return folder_ + "/" + randomHex(12);
}

}  // namespace testserver
