/*
 * Turns English texts into the language shown by looking them up in the process-wide catalogue. A
 * text with no entry of its own is taken apart: shownEngineText removes a known lead and advice,
 * and withShownCodes translates the messages of error codes in what remains. Sizes are formatted
 * in English first and then go through withShownUnit, which swaps the decimal point and the unit.
 * That decimal point is the one value here that changes, and its mutex guards both reading and
 * setting it.
 */
#include "synccore/Translate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "connector/PoManager.h"
#include "synccore/EngineTexts.h"
#include "synccore/ErrorCodes.h"
#include "synccore/TimeUtil.h"

namespace Brisel::Sync {

std::string translateStd(const std::string& msgid) {
    const Nimbrel::PoManager& catalogue = Nimbrel::PoManager::instance();
    if (msgid.find('\n') == std::string::npos) return catalogue.translate(msgid);
    std::string text;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = msgid.find('\n', start);
        std::string line = msgid.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The carriage return is taken off so that the lookup sees the bare line, and is put back
        // afterwards. "A\r\n\nB" thus keeps both breaks, with only A and B looked up.
        const bool carriageReturn = !line.empty() && line.back() == '\r';
        if (carriageReturn) line.pop_back();
        if (!line.empty()) text += catalogue.translate(line);
        if (carriageReturn) text += '\r';
        if (end == std::string::npos) break;
        text += '\n';
        start = end + 1;
    }
    return text;
}

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// `text` with the message of each rendered sync code in it translated.
std::string withShownCodes(const std::string& text) {
    static const std::string kPrefix = "TDNX-";
    std::string shown;
    std::size_t at = 0;
    for (std::size_t found = text.find(kPrefix); found != std::string::npos; found = text.find(kPrefix, at)) {
        // Five digits and a dash lie between the prefix and the message. For a code at position 0,
        // digits is 5 and message is 11.
        const std::size_t digits = found + kPrefix.size(), message = digits + 6;
        std::string english;
        if (message <= text.size() && text[digits + 5] == '-' &&
            std::all_of(text.begin() + static_cast<long>(digits),
                        text.begin() + static_cast<long>(digits + 5),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
            english = syncCodeMessage(text.substr(digits, 5));
        // The message must stand in the text exactly as the table has it; otherwise the code and
        // what follows stay as they are.
        if (!english.empty() && text.compare(message, english.size(), english) == 0) {
            shown += text.substr(at, message - at) + translateStd(english);
            // Continues behind the English message, so the translation is not searched for codes
            // again.
            at = message + english.size();
        } else {
            shown += text.substr(at, digits - at);
            // Moves past the prefix alone, so the loop advances and a real code right after a
            // false start is still found.
            at = digits;
        }
    }
    return shown + text.substr(at);
}

// The units formatByteSize writes, marked for the catalogue.
const char* const kSizeUnits[] = {N_("B"), N_("KB"), N_("MB"), N_("GB")};

std::mutex decimalPointLock;
std::string decimalPoint = ".";

bool isDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<number> <unit>" with the number's decimal point and the unit as shown when the unit is one of
// ours; else "".
std::string withShownUnit(const std::string& text) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos || space == 0) return "";
    const std::string unit = text.substr(space + 1);
    if (std::none_of(std::begin(kSizeUnits), std::end(kSizeUnits),
                     [&](const char* known) { return unit == known; }))
        return "";
    std::string number = text.substr(0, space);
    const std::size_t dot = number.find('.');
    // Only digits on both sides of a single dot count as a decimal number. In "1.2.3 MB" the dots
    // stay, though the unit is still translated.
    if (dot != std::string::npos && isDigits(number.substr(0, dot)) && isDigits(number.substr(dot + 1))) {
        // Held for the replacement only and released before the catalogue is asked.
        std::lock_guard<std::mutex> lock(decimalPointLock);
        number.replace(dot, 1, decimalPoint);
    }
    return number + " " + translateStd(unit);
}

}  // namespace

std::string shownEngineText(const std::string& text) {
    const std::string whole = translateStd(text);
    // An unchanged text has no entry or a translation equal to it; either way its parts are tried
    // next.
    if (whole != text) return whole;
    std::string rest = text, lead, end;
    for (const char* known : {EngineTexts::kErrorLead, EngineTexts::kFailedDownloadLead}) {
        if (rest.rfind(known, 0) != 0) continue;
        lead = translateStd(known);
        // The lead is removed before the advice is looked for, so the two cannot claim the same
        // characters.
        rest.erase(0, std::strlen(known));
        break;
    }
    for (const char* known : {EngineTexts::kUploadAdvice, EngineTexts::kDownloadAdvice}) {
        if (!endsWith(rest, known)) continue;
        end = translateStd(known);
        rest.resize(rest.size() - std::strlen(known));
        break;
    }
    return lead + withShownCodes(rest) + end;
}

std::string shownByteSize(long long bytes) {
    const std::string text = Brisel::Util::formatByteSize(bytes, 2);
    const std::string shown = withShownUnit(text);
    return shown.empty() ? text : shown;
}

void setShownDecimalPoint(const std::string& point) {
    std::lock_guard<std::mutex> lock(decimalPointLock);
    decimalPoint = point.empty() ? "." : point;
}

std::string shownSizeText(const std::string& serverText) {
    // At most 18 digits, which always fit a long long, so stoll cannot throw. A longer run of
    // digits has no blank for withShownUnit to find and is shown as it came.
    if (!serverText.empty() && serverText.find_first_not_of("0123456789") == std::string::npos &&
        serverText.size() < 19)
        return shownByteSize(std::stoll(serverText));
    const std::string shown = withShownUnit(serverText);
    return shown.empty() ? serverText : shown;
}

}  // namespace Brisel::Sync
