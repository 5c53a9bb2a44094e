#include "synccore/Translate.h"

#include "connector/PoManager.h"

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

}  // namespace Brisel::Sync
