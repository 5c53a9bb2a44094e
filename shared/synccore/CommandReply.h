// The XML text with which the local web service answers a command:
// <commands><command><type>..</type><result>..</result><message>..</message></command></commands>
// on one line, without declaration. Type and message are escaped as XML text.
#pragma once

#include <string>

namespace Brisel {
namespace Util {

// A value as the replies write it into XML text: '&', '<', '>', '"', '\'' and control
// characters become entities; every other byte stays as it is.
std::string escapeReplyText(const std::string& text);

std::string writeCommandReply(const std::string& type, unsigned int result, const std::string& message);
// writeCommandReply with result 1 for success and 0 otherwise.
std::string makeCommandReply(const std::string& type, bool success, const std::string& message);

}  // namespace Util
}  // namespace Brisel
