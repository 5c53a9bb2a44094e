// The XML forms a configuration travels in: the configuration text an administrator pushes or a
// user imports (records named "dunmere"), its log lines, and the record XML of the status report.
#pragma once

#include <map>
#include <string>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// The records named `recordName` of the text, in document order; empty (with one error line on
// logger "root") when the text is not well-formed.
Nimbrel::SAXRecordList parseConfigXml(const std::string& text, const std::string& recordName);

// Logs the records on logger "root", one line per entry in name order, every value through the
// log redaction ("password" and "RMC_CLIENT_ID" masked as "*********").
void logConfigRecords(const Nimbrel::SAXRecordList& records);

// "<dunmere>", then "<record><name>N</name><value>V</value></record>" per entry in name order,
// then "</dunmere>". Nothing is escaped here: callers escape what needs it.
std::string recordsToXml(const std::map<std::string, std::string>& entries);

// The text with XML's special characters as entities and control bytes as character references
// (TinyXML's rule, which leaves an existing "&#x...;" reference as it is).
std::string encodeXmlText(const std::string& text);

}  // namespace Sync
}  // namespace Brisel
