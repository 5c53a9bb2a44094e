// Helpers shared by the remote-operations endpoints: who may reach which path, path joining, and
// the record the server gives for one item in listings, file information and favourites.
#pragma once

#include <cstdint>
#include <string>

#include "Exchange.h"
#include "FileTree.h"

namespace testserver {

// Users reach their own tree "/<user>", "/SHARED" and "/EXTERNAL" (and "/" itself, for listing);
// nothing else. Top-level folders themselves cannot be renamed, moved or deleted.
bool mayAccess(const std::string& user, const std::string& path);
// Whether the user may change what lies at or below the path: "/SHARED" is read-only.
bool mayWrite(const std::string& user, const std::string& path);

// The path with empty and "." components dropped, "/" for the root; empty when it holds "..".
std::string normalPath(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

// The listing record of an item at `path`.
Fields itemFields(const std::string& user, const std::string& path, const FileNode& node);

// "%Y-%m-%d %H:%M:%S" (UTC) <-> seconds since the epoch.
std::string formatServerTime(std::int64_t seconds);
bool parseServerTime(const std::string& text, std::int64_t& seconds);

std::int64_t nowSeconds();

}  // namespace testserver
