// SAX handler that turns a server reply into flat records.
//
// A reply is an XML document holding elements of one record name ("command", "entry", "status",
// ...) whose child elements are the record's fields, plus optional "meta" elements with facts
// about the whole reply. Elements are matched by local name, so a namespace prefix does not
// matter; everything outside a record (the root, wrappers, their text) is ignored, as are
// attributes, comments, processing instructions and document type declarations.
#pragma once

#include <functional>
#include <set>
#include <string>

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include "connector/SAXRecord.h"

namespace Nimbrel {

class MwXmlHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    explicit MwXmlHandler(const std::string& recordName);
    MwXmlHandler(const MwXmlHandler&) = default;
    MwXmlHandler& operator=(const MwXmlHandler&) = default;
    ~MwXmlHandler() override;

    // Copies of the completed lists; the records themselves are shared.
    SAXRecordList getRecords() const { return records; }
    SAXRecordList getMetaRecords() const { return metaRecords; }

    // Hands each completed record to `consumer` as the parse reaches its end, in place of
    // keeping it in the record list (the meta records are kept as ever): a reply of many
    // thousand records is then never held whole. Set before the parse; `consumer` must not
    // throw, as it runs inside the XML parser.
    using RecordConsumer = std::function<void(SAXRecord)>;
    void setRecordConsumer(RecordConsumer consumer) { recordConsumer = std::move(consumer); }

    // Writes both lists to logger "root" at debug level, one line per field. Values pass through
    // the log redaction; `extraSecrets` names fields that are secret in the caller's reply.
    void dump(const std::set<std::string>& extraSecrets = {}) const;

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* loc) override;
    void startDocument() override;
    void endDocument() override;
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override;
    void processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) override;
    void startPrefixMapping(const Poco::XML::XMLString& prefix, const Poco::XML::XMLString& uri) override;
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override;
    void skippedEntity(const Poco::XML::XMLString& name) override;

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override;
    void endDTD() override;
    void startEntity(const Poco::XML::XMLString& name) override;
    void endEntity(const Poco::XML::XMLString& name) override;
    void startCDATA() override;
    void endCDATA() override;
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    const Poco::XML::Locator* locator = nullptr;
    std::string recordName;
    SAXRecordList records;
    SAXRecordList metaRecords;
    SAXRecord currentRecord;
    RecordConsumer recordConsumer;
    bool inRecord = false;
    std::string currentKey;
    std::string currentValue;
};

}  // namespace Nimbrel
