#include "connector/PoLoader.h"

#include <istream>

namespace Nimbrel {

namespace {

// One line without its line feed, and without the carriage return of a CRLF file (otherwise
// the closing quote of every entry would survive into the text).
bool nextLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        line.clear();
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The text between the first and the last character of a continuation line.
std::string innerText(const std::string& line) {
    return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
}

// `keyword "text"`: the text after the keyword, its blank and the opening quote, without the
// closing quote. False when the line is too short to hold that much.
bool quotedText(const std::string& line, std::size_t keywordLength, std::string& text) {
    std::size_t start = keywordLength + 2;
    if (line.size() < start) return false;
    text = line.size() == start ? std::string() : line.substr(start, line.size() - start - 1);
    return true;
}

}  // namespace

PoLoader::PoLoader(const std::string& domain) : m_domain(domain) {}

bool PoLoader::parse(std::istream& in) {
    auto fail = [this] {
        m_translations.clear();
        m_count = 0;
        m_loaded = false;
        return false;
    };

    std::string line;
    while (nextLine(in, line)) {
        if (line.empty() || line[0] == '#') continue;

        std::string msgid;
        std::string msgstr;
        if (startsWith(line, "msgid")) {
            if (line.size() == 8) {
                // msgid "" followed by quoted continuation lines up to the msgstr line.
                for (;;) {
                    if (!nextLine(in, line)) {
                        // The catalogue ends inside an entry: what came before stands.
                        m_loaded = true;
                        return true;
                    }
                    if (startsWith(line, "msgstr")) break;
                    if (line[0] == '"') msgid += innerText(line);
                }
            } else {
                if (!quotedText(line, 5, msgid)) return fail();
                nextLine(in, line);
            }
        }

        if (startsWith(line, "msgstr")) {
            if (line.size() == 9) {
                // msgstr "" followed by continuation lines up to an empty line.
                while (nextLine(in, line) && !line.empty()) msgstr += innerText(line);
            } else if (!quotedText(line, 6, msgstr)) {
                return fail();
            }
        }

        // The header (empty msgid) is not a translation.
        if (!msgid.empty()) {
            if (msgstr.empty()) msgstr = msgid;
            m_translations.emplace(msgid, msgstr);
            ++m_count;
        }
    }
    m_loaded = true;
    return true;
}

std::string PoLoader::translate(const std::string& msgid) const {
    auto it = m_translations.find(msgid);
    return it == m_translations.end() ? std::string() : it->second;
}

}  // namespace Nimbrel
