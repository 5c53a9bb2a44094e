/*
 * Builds records from the parser's events. The start of a record or meta element opens a fresh
 * record, the start of any other element names the current field and empties the text buffer, and
 * its end stores the pair if a record is open. The end of the record passes it to the consumer or
 * the list. This state covers one record and one field at a time, so a handler serves one parse at
 * a time.
 */
#include "connector/MwXmlHandler.h"

#include <Poco/Logger.h>

#include "connector/LogRedaction.h"

namespace Nimbrel {

namespace {
const std::string kMeta = "meta";
}

MwXmlHandler::MwXmlHandler(const std::string& name) : recordName(name) {}

MwXmlHandler::~MwXmlHandler() = default;

void MwXmlHandler::dump(const std::set<std::string>& extraSecrets) const {
    Poco::Logger& log = Poco::Logger::root();
    if (!log.debug()) return;
    auto writeRecord = [&](const SAXRecord& record) {
        if (!record) return;
        for (const auto& [key, value] : *record)
            log.debug(key + " : " + redactField(key, value, extraSecrets));
    };
    log.debug(" === META DATA  ===");
    for (const auto& r : metaRecords) writeRecord(r);
    log.debug(" === RECORD DATA  ===");
    for (const auto& r : records) {
        writeRecord(r);
        log.debug(" ********************************** ");
    }
}

void MwXmlHandler::setDocumentLocator(const Poco::XML::Locator* loc) { locator = loc; }

void MwXmlHandler::startDocument() {
    // Lets a handler be used for another parse without mixing replies; the consumer stays set.
    records.clear();
    metaRecords.clear();
}

void MwXmlHandler::endDocument() {}

void MwXmlHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                const Poco::XML::XMLString&, const Poco::XML::Attributes&) {
    if (localName == recordName || localName == kMeta) {
        // A new object each time, because the lists share their records: refilling the old one
        // would alter a record already stored.
        currentRecord = makeSAXRecord();
        inRecord = true;
    } else {
        currentKey = localName;
        // Drops whitespace between fields: in "<a>1</a> <b>2</b>" the blank is appended after "a"
        // was stored, and is cleared when "b" starts.
        currentValue.clear();
    }
}

void MwXmlHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                              const Poco::XML::XMLString&) {
    if (localName == recordName) {
        inRecord = false;
        // With a consumer set, getRecords() stays empty after the parse.
        if (recordConsumer)
            recordConsumer(std::move(currentRecord));
        else
            records.push_back(currentRecord);
    } else if (localName == kMeta) {
        inRecord = false;
        metaRecords.push_back(currentRecord);
    } else if (inRecord && currentRecord) {
        (*currentRecord)[currentKey] = currentValue;
    }
}

// Appends because a parser may deliver one text in several pieces, for instance around an entity
// such as "&amp;".
void MwXmlHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    currentValue.append(ch + start, static_cast<size_t>(length));
}

void MwXmlHandler::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}
void MwXmlHandler::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void MwXmlHandler::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void MwXmlHandler::endPrefixMapping(const Poco::XML::XMLString&) {}
void MwXmlHandler::skippedEntity(const Poco::XML::XMLString&) {}
void MwXmlHandler::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                            const Poco::XML::XMLString&) {}
void MwXmlHandler::endDTD() {}
void MwXmlHandler::startEntity(const Poco::XML::XMLString&) {}
void MwXmlHandler::endEntity(const Poco::XML::XMLString&) {}
void MwXmlHandler::startCDATA() {}
void MwXmlHandler::endCDATA() {}
void MwXmlHandler::comment(const Poco::XML::XMLChar[], int, int) {}

}  // namespace Nimbrel
