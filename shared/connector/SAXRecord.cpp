/*
 * Creates records as shared maps and reads them with find, so a null record or a missing field
 * gives false or the fallback, and a lookup leaves the map as it was.
 */
#include "connector/SAXRecord.h"

namespace Nimbrel {

SAXRecord makeSAXRecord() { return SAXRecord(new std::map<std::string, std::string>); }

SAXRecord makeSAXRecord(std::initializer_list<std::pair<const std::string, std::string>> fields) {
    return SAXRecord(new std::map<std::string, std::string>(fields));
}

bool hasField(const SAXRecord& record, const std::string& key) {
    return record && record->find(key) != record->end();
}

std::string recordValue(const SAXRecord& record, const std::string& key, const std::string& fallback) {
    if (!record) return fallback;
    auto it = record->find(key);
    return it == record->end() ? fallback : it->second;
}

}  // namespace Nimbrel
