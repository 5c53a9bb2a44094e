#include "synccore/CommandReply.h"

#include <sstream>

#include <tinyxml.h>

namespace Brisel {
namespace Util {

namespace {
std::string escaped(const std::string& text) {
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}
}  // namespace

std::string writeCommandReply(const std::string& type, unsigned int result, const std::string& message) {
    std::ostringstream out;
    out << "<commands><command><type>" << escaped(type) << "</type><result>" << result << "</result><message>"
        << escaped(message) << "</message></command></commands>";
    return out.str();
}

std::string makeCommandReply(const std::string& type, bool success, const std::string& message) {
    return writeCommandReply(type, success ? 1u : 0u, message);
}

}  // namespace Util
}  // namespace Brisel
