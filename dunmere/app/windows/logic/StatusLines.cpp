/*
 * Plain string helpers that keep no state: one shortens a text to the limit of a status line, the
 * others join the parts of a longer one.
 */
#include "dunmere/app/windows/logic/StatusLines.h"

#include "dunmere/app/shell/logic/TextCut.h"

namespace Brisel {
namespace Sync {

std::string shortenStatusText(const std::string& text, bool dropPrefix) {
    std::string result = text;
    if (dropPrefix) {
        result.clear();
        const std::size_t first = text.find(':');
        if (first != std::string::npos) {
            for (std::size_t i = first + 1; i < text.size(); ++i)
                if (text[i] != ':') result += text[i];
        }
    }
    // The limit counts only what is left: 60 bytes with the first ':' as the 30th come out whole.
    return cutWithEllipsis(result, kStatusTextLimit);
}

std::string composeStatusText(const std::string& savedMessage, const std::string& detail) {
    return savedMessage.empty() ? detail : savedMessage + " : " + detail;
}

std::string progressDetail(int value, int range) {
    return std::to_string(value) + " / " + std::to_string(range);
}

}  // namespace Sync
}  // namespace Brisel
