// Parsing server replies (and local XML files of the same shape) into records.
#pragma once

#include <istream>
#include <string>

#include "connector/MwXmlHandler.h"
#include "connector/SAXRecord.h"

namespace Nimbrel {

class BriselXmlParser {
public:
    // Parses the stream with the handler: namespaces on, the handler as content and lexical
    // handler, and external entities (general and parameter) off, so a reply can never make the
    // parser read local files or fetch URLs. Throws Poco::Exception (usually
    // Poco::XML::SAXParseException) on a malformed, truncated or empty document; the handler then
    // holds the records completed before the error.
    static void parse(MwXmlHandler& handler, std::istream& in);

    // The records (not the "meta" records) of the stream. Never throws: a parse error is logged
    // at error level on logger "root" and the records completed before it are returned.
    static SAXRecordList parseBriselXML(const std::string& recordName, std::istream& in);
};

}  // namespace Nimbrel
