// Helpers shared by the remote-operations endpoints: who may reach which path, path joining, and
// the record the server gives for one item in listings, file information and favourites.
#pragma once

#include <cstdint>
#include <string>

#include "Exchange.h"
#include "FileTree.h"
#include "RemoteOpsState.h"

namespace testserver {

// Users reach their own tree "/<user>", "/SHARED" and "/EXTERNAL" (and "/" itself, for listing);
// nothing else. Top-level folders themselves cannot be renamed, moved or deleted.
bool mayAccess(const std::string& user, const std::string& path);
// Whether the user may change what lies at or below the path: "/SHARED" is read-only.
bool mayWrite(const std::string& user, const std::string& path);

// The path with empty and "." components dropped, "/" for the root; empty when it holds "..".
std::string normalPath(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

// The listing record of an item at `path`, as the server writes it for people: "size" a display
// text ("512 B", "150.00 KB", "1.23 MB"), the bytes in "fullsize" with "," between thousands,
// "modified" in the display form of the server's default date and time formats (UTC) unless the
// switches say otherwise, the exact time in "modifiedepoch".
Fields itemFields(const std::string& user, const std::string& path, const FileNode& node,
                  const RemoteOpsState& remote);
// Drops the fields named in `leftOut`.
void leaveOut(Fields& fields, const std::set<std::string>& leftOut);

// A byte count as the server shows it ("512 B", "150.00 KB"), and with "," between thousands.
std::string displaySize(std::uint64_t bytes);
std::string groupedCount(std::uint64_t count);
// Seconds since the epoch as the server shows a time: "Nov 14, 2023 10:13 PM" (UTC), the
// "MMM dd, yyyy" and "h:mm A" of its status record.
std::string displayTime(std::int64_t seconds);

// "%Y-%m-%d %H:%M:%S" (UTC) <-> seconds since the epoch.
std::string formatServerTime(std::int64_t seconds);
bool parseServerTime(const std::string& text, std::int64_t& seconds);

std::int64_t nowSeconds();

}  // namespace testserver
