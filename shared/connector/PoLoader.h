// One parsed ".po" catalogue: msgid -> msgstr, both kept as the raw UTF-8 bytes of the file.
#pragma once

#include <iosfwd>
#include <map>
#include <string>

namespace Nimbrel {

class PoLoader {
public:
    explicit PoLoader(const std::string& domain = std::string());

    // Reads a ".po" text. Lines may be of any length and may end in CRLF. No escape sequence is
    // interpreted (\n stays a backslash and an n); msgctxt and plural forms are not supported.
    // Returns false, leaving the catalogue not loaded, when a msgid or msgstr line is too short to
    // hold a quoted text.
    bool parse(std::istream& in);

    // The msgstr of `msgid`, or "" when the catalogue does not hold it.
    std::string translate(const std::string& msgid) const;

    bool isLoaded() const { return m_loaded; }
    const std::string& getDomain() const { return m_domain; }
    unsigned getCount() const { return m_count; }
    const std::map<std::string, std::string>& getTranslations() const { return m_translations; }

private:
    bool m_loaded = false;
    std::string m_domain;
    std::map<std::string, std::string> m_translations;
    unsigned m_count = 0;
};

}  // namespace Nimbrel
