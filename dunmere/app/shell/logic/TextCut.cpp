#include "dunmere/app/shell/logic/TextCut.h"

namespace Brisel {
namespace Sync {

std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string trimBlanks(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string cutWithEllipsis(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    return utf8Prefix(text, maxBytes) + "...";
}

}  // namespace Sync
}  // namespace Brisel
