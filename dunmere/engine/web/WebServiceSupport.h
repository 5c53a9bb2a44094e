// Steps the handlers of the local web service share: reading the query, mapping a local path of
// the sync folder to its server path, signing in a connection for one request, the replies they
// all write and the logging of what escapes a handler.
#pragma once

#include <Poco/Net/HTMLForm.h>

#include <memory>
#include <string>

#include "connector/MwConnector.h"

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Brisel {
namespace Sync {

class KwAppRunner;

// The runner the handlers work for; throws Poco::NullPointerException when there is none.
KwAppRunner& handlerRunner();

// The request's query as a form: percent escapes decoded, '+' read as a blank, names matched
// without regard to letter case, the first occurrence winning. Throws on a malformed query.
Poco::Net::HTMLForm parseQueryForm(const Poco::Net::HTTPServerRequest& request);

// The server path of a local path inside the sync folder. False when the path lies outside it
// (nothing is set); throws std::out_of_range for the sync folder itself and std::invalid_argument
// for a path with an unsafe piece (see mapRelativePathToRemote). Top folders the mapping
// does not know give an empty server path.
bool mapLocalPathToRemote(const std::string& localPath, std::string& serverPath);
// The server path of a path relative to the sync folder. Throws std::invalid_argument when a
// piece of it is not a safe path component (empty, ".", ".." and the like).
std::string mapRelativePathToRemote(const std::string& relativePath);

// Signs in a connection with the stored account for one request. On failure the reason is
// logged (with `authFailedText` for a refused login or second factor; "Login Failed" otherwise,
// unless `logPlainFailure` is false), the matching GUI event is posted, and the result is null.
std::unique_ptr<Nimbrel::MwConnector> openHandlerConnector(const std::string& applicationId,
                                                           const std::string& authFailedText,
                                                           bool logPlainFailure = true);

// Status 200 with the content type and body.
void sendReply(Poco::Net::HTTPServerResponse& response, const std::string& contentType,
               const std::string& body);
// Status 403, "text/html", "404 Sorry, Forbidden". Never throws: a client that has gone away
// gets nothing.
void sendFailureReply(Poco::Net::HTTPServerResponse& response) noexcept;
// The command reply with result 1 and an empty message.
std::string commandReply(const std::string& type);

// Logs the exception being handled at error level on the root logger, as a handler's outer
// layer does; `function` is the qualified name used for exceptions of no known kind. Call only
// inside a catch block.
void logCaughtException(const std::string& function) noexcept;

}  // namespace Sync
}  // namespace Brisel
