// What a directory-tree scan produces: one DirWorkItem per folder reached, one DirEntry per
// admitted name, grouped per listed folder in a KwChildren, and the directory map of a scan.
//
// Names are compared in Unicode NFC, but a name that is not in NFC on disk cannot be opened by
// its NFC form, so every path handed to the file system (`fullPath`) is built from the on-disk
// bytes, while `relativePath` (what records and the server see) is built from NFC names.
#pragma once

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "synccore/SharedText.h"

namespace Brisel {
namespace Sync {

struct DirWorkItem {
    DirWorkItem() = default;
    DirWorkItem(std::string name, std::string parentPath, std::string relativePath, std::string fullPath);

    std::string name;          // NFC; empty for the root
    std::string parentPath;    // relativePath of the containing folder; empty for the root and its children
    std::string relativePath;  // NFC names joined by '/'; empty for the root
    std::string fullPath;      // on-disk path: the root path, then on-disk names joined by '/'
};

class DirEntry {
public:
    using SharedText = Brisel::Util::SharedText;
    enum { TYPE_FOLDER = 0, TYPE_FILE = 1 };

    // An entry whose facts have not been read yet: error set, modified = now.
    DirEntry(const SharedText& parentPath, int type);

    // The name as the file system holds it, given the entry's (NFC) name.
    const std::string& onDiskName(const std::string& name) const {
        return diskName.empty() ? name : diskName.str();
    }

    // A scan holds an entry per item. Its name is the key it is filed under in its folder's
    // children, not repeated here; what the entries of a folder, or of a tree, have in common is
    // held shared, and so is the on-disk name, which is seldom set.
    SharedText diskName;    // the on-disk bytes when they differ from the NFC name, else empty
    SharedText parentPath;  // relativePath of the listed folder
    int type;               // TYPE_FILE or TYPE_FOLDER
    Poco::UInt64 size;      // bytes; 0 for folders
    Poco::Timestamp modified;
    SharedText extension;  // after the last '.', A-Z lowered; empty without '.'
    bool hidden;           // the name begins with '.'
    bool link;             // a symbolic link: never followed, never read, reported as skipped
    bool special;          // neither file, folder nor link (fifo, socket, device): never opened
    bool excluded;         // the program's own data folder: never listed, never synced
    bool error;            // reading the entry's facts failed
};

struct KwChildren {
    explicit KwChildren(const DirWorkItem& item);

    std::map<std::string, DirEntry> children;  // by NFC name, byte order; the first of a name stays
    DirWorkItem item;
    // The folder could not be listed: its children are unknown, not absent. Nothing below it may
    // be taken as deleted.
    bool listFailed;
};

using KwChildrenPtr = boost::shared_ptr<KwChildren>;
// Folder fullPath -> its listing, in byte order (a folder before the folders below it).
using DirectoryMap = std::map<std::string, KwChildrenPtr>;

}  // namespace Sync
}  // namespace Brisel
