/*
 * Turns the meta entries and records of a reply into one XML document, built in memory and
 * returned as a string.
 */
#include "Exchange.h"

#include <sstream>

#include <Poco/SAX/AttributesImpl.h>
#include <Poco/XML/XMLWriter.h>

namespace testserver {

std::string Reply::renderXml() const {
    std::ostringstream out;
    Poco::XML::XMLWriter w(out, Poco::XML::XMLWriter::WRITE_XML_DECLARATION);
    w.startDocument();
    // Without a root name the element name gets a plain "s": "command" gives "commands".
    const std::string rootName = root.empty() ? element + "s" : root;
    w.startElement("", "", rootName);
    auto writeRecord = [&](const std::string& name, const Fields& fields) {
        w.startElement("", "", name);
        for (const auto& [key, value] : fields) {
            w.startElement("", "", key);
            // An empty value still yields its element, just without text inside.
            if (!value.empty()) w.characters(value);
            w.endElement("", "", key);
        }
        w.endElement("", "", name);
    };
    for (const auto& m : meta) writeRecord("meta", m);
    for (const auto& r : records) writeRecord(element, r);
    w.endElement("", "", rootName);
    w.endDocument();
    return out.str();
}

}  // namespace testserver
