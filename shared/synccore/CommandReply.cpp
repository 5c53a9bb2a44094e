/*
 * Builds the one-line XML reply to a command by plain text joining, with TinyXML used only to
 * escape the two text values.
 */
#include "synccore/CommandReply.h"

#include <tinyxml.h>

#include <sstream>

namespace Brisel {
namespace Util {

std::string escapeReplyText(const std::string& text) {
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

std::string writeCommandReply(const std::string& type, unsigned int result, const std::string& message) {
    std::ostringstream out;
    // The number needs no escaping. A message "a<b" is written as "a&lt;b", so it cannot close or
    // open an element of the reply.
    out << "<commands><command><type>" << escapeReplyText(type) << "</type><result>" << result
        << "</result><message>" << escapeReplyText(message) << "</message></command></commands>";
    return out.str();
}

std::string makeCommandReply(const std::string& type, bool success, const std::string& message) {
    return writeCommandReply(type, success ? 1u : 0u, message);
}

}  // namespace Util
}  // namespace Brisel
