#include "synccore/Translate.h"

#include "connector/PoManager.h"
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

// The units formatByteSize writes, marked for the catalogue.
const char* const kSizeUnits[] = {N_("B"), N_("KB"), N_("MB"), N_("GB")};

// "<number> <unit>" with the unit translated when it is one of ours; else "".
std::string withShownUnit(const std::string& text) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos || space == 0) return "";
    const std::string unit = text.substr(space + 1);
    for (const char* known : kSizeUnits)
        if (unit == known) return text.substr(0, space + 1) + translateStd(unit);
    return "";
}

}  // namespace

std::string shownByteSize(long long bytes) {
    const std::string text = Brisel::Util::formatByteSize(bytes, 2);
    const std::string shown = withShownUnit(text);
    return shown.empty() ? text : shown;
}

std::string shownSizeText(const std::string& serverText) {
    if (!serverText.empty() && serverText.find_first_not_of("0123456789") == std::string::npos &&
        serverText.size() < 19)
        return shownByteSize(std::stoll(serverText));
    const std::string shown = withShownUnit(serverText);
    return shown.empty() ? serverText : shown;
}

}  // namespace Brisel::Sync
