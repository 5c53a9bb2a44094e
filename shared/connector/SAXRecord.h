// The record types of server replies and of a connector's configuration.
//
// A record is a shared map from field (child-element) name to text: copying a record copies the
// pointer, so every list holding it sees the same map. Reading a missing key with the map's
// index operator would add it, and records are shared across threads, so read them with
// recordValue / hasField (lookups that never insert).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace Nimbrel {

using SAXRecord = boost::shared_ptr<std::map<std::string, std::string>>;
using SAXRecordList = std::vector<SAXRecord>;

// A new, empty record.
SAXRecord makeSAXRecord();

// A new record holding the given fields.
SAXRecord makeSAXRecord(std::initializer_list<std::pair<const std::string, std::string>> fields);

// True when the record exists and holds the field.
bool hasField(const SAXRecord& record, const std::string& key);

// The field's text, or `fallback` when the record is empty or lacks the field. Never inserts.
std::string recordValue(const SAXRecord& record, const std::string& key, const std::string& fallback = "");

}  // namespace Nimbrel
