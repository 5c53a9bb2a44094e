/*
 * Runs Poco's SAX parser over a stream and lets an MwXmlHandler gather the records.
 * parseBriselXML() wraps parse() and turns a parse error into a log line.
 */
#include "connector/BriselXmlParser.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

namespace Nimbrel {

void BriselXmlParser::parse(MwXmlHandler& handler, std::istream& in) {
    using Poco::XML::XMLReader;
    Poco::XML::SAXParser parser;
    parser.setFeature(XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    // Replies come from the network: never let one pull in local files or remote documents.
    parser.setFeature(XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&handler);
    // The property travels as an untyped pointer, so the cast must first select the handler's
    // LexicalHandler base.
    parser.setProperty(XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    Poco::XML::InputSource source(in);
    parser.parse(&source);
}

SAXRecordList BriselXmlParser::parseBriselXML(const std::string& recordName, std::istream& in) {
    // Declared outside the try block so that the records gathered before an exception can still be
    // returned.
    MwXmlHandler handler(recordName);
    try {
        parse(handler, in);
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Nimbrel::BriselXmlParser::parseBriselXML : " + e.displayText());
    }
    return handler.getRecords();
}

}  // namespace Nimbrel
