/*
 * Turns the server's record texts into a size and a time, with -1 for whatever is missing or
 * malformed, and compares them with the known versions. serverItemFacts prefers the exact epoch
 * and falls back on the display time; exactTime carries that difference to judgeServerItem, which
 * lets only an exact time rule a version out.
 */
#include "dunmere/engine/worker/ServerItemLook.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

#include <cctype>
#include <ctime>

#include "synccore/FileUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// isdigit is undefined for negative values, which a plain char can hold, hence the cast.
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Seconds since 1970 written as plain digits; -1 otherwise.
Poco::Int64 epochSeconds(const std::string& text) {
    if (text.empty() || text.size() > 12) return -1;
    for (char c : text)
        if (!digit(c)) return -1;
    Poco::Int64 seconds = 0;
    return Poco::NumberParser::tryParse64(text, seconds) ? seconds : -1;
}

}  // namespace

Poco::Int64 serverByteCount(const std::string& text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (digit(c)) {
            digits += c;
        } else if (c != ',' || i == 0 || i + 1 == text.size() || !digit(text[i - 1]) || !digit(text[i + 1])) {
            return -1;
        }
    }
    // Eighteen digits always fit in an Int64, whose largest value has nineteen.
    if (digits.empty() || digits.size() > 18) return -1;
    Poco::Int64 value = 0;
    return Poco::NumberParser::tryParse64(digits, value) ? value : -1;
}

ServerItemFacts serverItemFacts(const Nimbrel::SAXRecord& record) {
    ServerItemFacts facts;
    facts.size = serverByteCount(Nimbrel::recordValue(record, "fullsize"));
    const Poco::Int64 seconds = epochSeconds(Nimbrel::recordValue(record, "modifiedepoch"));
    if (seconds >= 0) {
        facts.time = Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)).utcTime();
        facts.exactTime = true;
        return facts;
    }
    try {
        facts.time =
            Brisel::Util::parseUtcTime(Nimbrel::recordValue(record, "modified")).timestamp().utcTime();
    } catch (const Poco::Exception&) {
        facts.time = -1;
    }
    return facts;
}

ServerItemNow judgeServerItem(const ServerItemFacts& facts,
                              const std::vector<std::pair<Poco::Int64, Poco::Int64>>& versions) {
    const bool hasSize = facts.size >= 0;
    const bool hasTime = facts.time >= 0;
    bool couldBeOne = false;
    for (const auto& [size, modified] : versions) {
        const bool sizeDiffers = hasSize && facts.size != size;
        const bool timeDiffers = hasTime && !Brisel::Util::sameWholeSecond(facts.time, modified);
        // Without a time, equal sizes would pass as a match, so hasTime is required.
        if (hasTime && !sizeDiffers && !timeDiffers) return ServerItemNow::mayReplace;
        // With equal sizes and times an hour apart, a "modifiedepoch" rules the version out, while
        // a "modified" text leaves it possible and the answer unknown.
        if (!sizeDiffers && !(timeDiffers && facts.exactTime)) couldBeOne = true;
    }
    // An empty version list also ends as anotherSave.
    return couldBeOne ? ServerItemNow::unknown : ServerItemNow::anotherSave;
}

std::string recordText(const Nimbrel::SAXRecord& record) {
    std::string text;
    if (!record) return text;
    for (const auto& [key, value] : *record) text += key + "=" + value + "\n";
    return text;
}

}  // namespace Sync
}  // namespace Brisel
