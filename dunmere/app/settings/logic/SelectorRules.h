// Which server folders the remote folder selector lists, and which of them may be chosen.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// The number of non-empty parts of a path split at "/" ("/SHARED/user1/docs": 3; "": 0).
int getPathDepth(const std::string& path);

struct SelectorListing {
    bool listed = false;
    bool selectable = false;
};

// The decision for one entry of a listing, from its "type", "path" and "issyncable" fields (a
// missing field reads as ""), the selector's mode and the "advancedoffline" setting:
// only folders; nothing below "/EXTERNAL"; nothing at all in mode "NETWORKSHARE" without
// advancedoffline; below "/SHARED/" a share root (depth 1 or 2) is listed but not selectable, a
// shared folder (depth 3) is listed and selectable only when syncable (or with advancedoffline),
// and anything deeper is listed and selectable; every other folder is listed and selectable.
SelectorListing selectorListing(const std::string& type, const std::string& path,
                                const std::string& isSyncable, const std::string& mode, bool advancedOffline);

// The name the selector shows, in place of the server's, for the two folders the program names
// itself wherever it shows them: "My Files" for the user's own folder ("/" + `profile`), "Shared
// with Me" for "/SHARED" (English, translated where shown); "" for any other folder.
std::string selectorOwnFolderName(const std::string& path, const std::string& profile);

// Whether a server folder is a shared one, to which permissions are never imported: its path
// holds "SHARED" anywhere.
bool isSharedServerFolder(const std::string& path);

}  // namespace Sync
}  // namespace Brisel
