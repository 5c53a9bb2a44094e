// What the transfer and version endpoints share.
#pragma once

#include <string>

#include "FileData.h"
#include "FileTree.h"
#include "StreamExchange.h"

namespace testserver {

class Router;
class ServerState;

// "/core/getversions", "/core/makeversionlive", "/core/deleteversion",
// "/core/downloadversionedfile"; registered with the transfer endpoints.
void registerVersionEndpoints(Router& router);

// The id of a file's live version, as the version calls name it.
std::string versionId(const FileNode& node);
// The user a server path belongs to ("/alice/..." and "/SHARED/alice/..." -> "alice").
std::string ownerOf(const std::string& path);
// Replies with the bytes: 200 with Content-Length (or chunked, by the transfer settings), or 206
// for the request's Range header, 416 for a range outside them.
void serveFileBytes(StreamExchange& ex, ServerState& state, const FileBytes& bytes);

}  // namespace testserver
