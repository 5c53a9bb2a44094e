// Deleting to the Trash (the freedesktop.org layout, through GIO), the stand-in for the recycle
// bin. There is no silent fallback to a permanent delete: when the move fails, the caller is told
// and decides (keep the file, retry later).
#pragma once

#include <string>

namespace Platform {

// Moves a file or a whole folder to the Trash. False, with a reason, when it could not be moved;
// the item is then where it was.
bool moveToTrash(const std::string& path, std::string* error = nullptr);

}  // namespace Platform
