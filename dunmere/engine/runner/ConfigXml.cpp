/*
 * Converts configuration between XML text and name/value records and writes records to the log.
 * Parsing feeds a handler that gathers the records, while the output direction joins strings
 * directly and leaves escaping to the caller, for which encodeXmlText is provided.
 */
#include "dunmere/engine/runner/ConfigXml.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <tinyxml.h>

#include <sstream>

#include "connector/BriselXmlParser.h"
#include "connector/LogRedaction.h"
#include "connector/MwXmlHandler.h"

namespace Brisel {
namespace Sync {

Nimbrel::SAXRecordList parseConfigXml(const std::string& text, const std::string& recordName) {
    Nimbrel::MwXmlHandler handler(recordName);
    std::istringstream in(text);
    try {
        Nimbrel::BriselXmlParser::parse(handler, in);
    } catch (const Poco::Exception& e) {
        Poco::Logger::get("root").error(e.displayText());
        // Records gathered before the error are dropped, so a caller never works with half a
        // configuration.
        return Nimbrel::SAXRecordList();
    }
    return handler.getRecords();
}

void logConfigRecords(const Nimbrel::SAXRecordList& records) {
    Poco::Logger& log = Poco::Logger::get("root");
    int number = 0;
    for (const auto& record : records) {
        log.information("==== RECORD " + std::to_string(number++) + " =====================");
        // A null record still gets its numbered heading, which keeps the numbers equal to the
        // positions in the list.
        if (!record) continue;
        for (const auto& entry : *record) {
            // These two names are masked here whatever redactField does with them.
            if (entry.first == "password" || entry.first == "RMC_CLIENT_ID")
                log.information(entry.first + " : *********");
            else
                log.information(entry.first + " : " + Nimbrel::redactField(entry.first, entry.second));
        }
    }
    log.information("===================================");
}

// The map supplies the name order. A value holding an ampersand or an angle bracket has to go
// through encodeXmlText first, or the result is not well-formed.
std::string recordsToXml(const std::map<std::string, std::string>& entries) {
    std::string out = "<dunmere>";
    for (const auto& entry : entries)
        out += "<record><name>" + entry.first + "</name><value>" + entry.second + "</value></record>";
    out += "</dunmere>";
    return out;
}

std::string encodeXmlText(const std::string& text) {
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

}  // namespace Sync
}  // namespace Brisel
