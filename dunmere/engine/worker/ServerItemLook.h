// What the look before an upload's last piece reads from the server's record of the item, and how
// it judges what it read. The record's "size" is a text for people ("150.00 KB"), never the
// bytes: those are "fullsize" ("," between thousands allowed); the item's exact time is
// "modifiedepoch"; "modified" is the server's display text, taken only in the one shape
// "%Y-%m-%d %H:%M:%S" (as UTC), and even then not trusted to tell another device's save: the
// server may write it in another zone.
//
// Free functions without state, safe on any thread.
#pragma once

#include <Poco/Types.h>

#include <string>
#include <utility>
#include <vector>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// A byte count as the server writes one: decimal digits, with "," between thousands allowed;
// -1 when the text is anything else (a display text such as "150.00 KB", a sign, a blank, nothing).
Poco::Int64 serverByteCount(const std::string& text);

// What a record tells of its item exactly enough to compare.
struct ServerItemFacts {
    Poco::Int64 size = -1;   // bytes ("fullsize"); -1 when the record gives none
    Poco::Int64 time = -1;   // UTC time value; -1 when the record gives none
    bool exactTime = false;  // the time is "modifiedepoch" (else the "modified" text)
};
ServerItemFacts serverItemFacts(const Nimbrel::SAXRecord& record);

enum class ServerItemNow {
    mayReplace,   // the item is one of the versions given
    anotherSave,  // it is none of them: saved there by someone else
    unknown,      // the record cannot tell
};

// The file item described by `facts` against the versions an upload may replace (each a size in
// bytes and a UTC time value: what it sends, the versions the records hold). A version is the
// item only when the item's time is that version's, to the second, and its size (when given) too:
// equal sizes alone prove nothing. The item is another's save only when every version differs from
// it in an exact fact (its bytes, or its "modifiedepoch"); a display time that differs may be the
// server's zone, and tells nothing.
ServerItemNow judgeServerItem(const ServerItemFacts& facts,
                              const std::vector<std::pair<Poco::Int64, Poco::Int64>>& versions);

// Every field of a record, in one text (to tell whether a record changed between two looks).
std::string recordText(const Nimbrel::SAXRecord& record);

}  // namespace Sync
}  // namespace Brisel
