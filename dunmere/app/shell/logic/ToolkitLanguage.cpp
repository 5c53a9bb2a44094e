/*
 * Maps the catalogue's language names to locale codes, builds ordered lists of locales to try, and
 * packs translations into a binary gettext catalogue in memory. The locale lists rest on
 * toolkitLanguageCode, and dateLocales trims the list messageLocales makes, so a change to either
 * carries through. The user's own locale comes from environment variables, read afresh on each
 * call.
 */
#include "dunmere/app/shell/logic/ToolkitLanguage.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace Brisel {
namespace Sync {

std::string toolkitLanguageCode(const std::string& catalogueLanguage) {
    static const std::map<std::string, std::string> codes = {
        {"german", "de_DE"},  {"french", "fr_FR"}, {"spanish", "es_ES"},
        {"dutch", "nl_NL"},   {"italian", "it_IT"}, {"korean", "ko_KR"},
        {"chinese-simplified", "zh_CN"}, {"chinese-traditional", "zh_TW"},
    };
    auto it = codes.find(catalogueLanguage);
    // English has no entry, so it and unknown names both give en_US.
    return it == codes.end() ? "en_US" : it->second;
}

namespace {
std::string firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // A variable set to an empty value counts as unset, and the next name is tried.
        if (value && *value) return value;
    }
    return std::string();
}
}  // namespace

std::string userMessageLocale() { return firstSet({"LC_ALL", "LC_MESSAGES", "LANG"}); }

std::string userTimeLocale() { return firstSet({"LC_ALL", "LC_TIME", "LANG"}); }

std::string userNumericLocale() { return firstSet({"LC_ALL", "LC_NUMERIC", "LANG"}); }

std::vector<std::string> messageLocales(const std::string& catalogueLanguage, const std::string& userLocale) {
    const std::string code = toolkitLanguageCode(catalogueLanguage);
    const std::string language = code.substr(0, code.find('_'));
    std::vector<std::string> locales;
    const std::string userLanguage = userLocale.substr(0, userLocale.find_first_of("_.@"));
    // The user's regional form goes first when the language agrees: german with "de_AT.UTF-8"
    // gives that, then "de_DE.UTF-8", then "C.UTF-8". An identical locale is not listed twice.
    if (userLanguage == language && userLocale != code + ".UTF-8") locales.push_back(userLocale);
    locales.push_back(code + ".UTF-8");
    locales.push_back("C.UTF-8");
    return locales;
}

std::vector<std::string> dateLocales(const std::string& catalogueLanguage, const std::string& userLocale) {
    // An empty list makes LocaleDates use its fallback pattern.
    if (toolkitLanguageCode(catalogueLanguage).compare(0, 3, "en_") == 0) return {};
    std::vector<std::string> locales = messageLocales(catalogueLanguage, userLocale);
    // Relies on messageLocales putting "C.UTF-8" last; a change of order there would drop a real
    // locale here.
    locales.pop_back();  // "C.UTF-8"
    return locales;
}

std::string languageOwnName(const std::string& catalogueLanguage) {
    static const std::map<std::string, std::string> names = {
        {"english", "English"},
        {"french", "Fran\u00e7ais"},
        {"german", "Deutsch"},
        {"spanish", "Espa\u00f1ol"},
        {"dutch", "Nederlands"},
        {"italian", "Italiano"},
        {"korean", "\ud55c\uad6d\uc5b4"},
        {"chinese-simplified", "\u7b80\u4f53\u4e2d\u6587"},
        {"chinese-traditional", "\u7e41\u9ad4\u4e2d\u6587"},
    };
    auto it = names.find(catalogueLanguage);
    // A language without an entry is shown under its catalogue name.
    return it == names.end() ? catalogueLanguage : it->second;
}

namespace {
void put32(std::string& out, std::uint32_t value) {
    // Lowest byte first on every machine; readers tell the byte order from the magic number.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
}  // namespace

std::string messageCatalogue(const std::map<std::string, std::string>& translations) {
    // The header entry (msgid "") tells the reader the texts' character set.
    std::map<std::string, std::string> entries(translations);
    // Replaces any entry under the empty key. The map keeps msgids in byte order, which the format
    // needs for lookup by binary search.
    entries[""] = "Content-Type: text/plain; charset=UTF-8\n";
    const auto count = static_cast<std::uint32_t>(entries.size());
    // The header is seven 32-bit words, 28 bytes, and each table takes 8 bytes per entry: with 3
    // entries the tables start at 28 and 52, and the strings at 76.
    const std::uint32_t originals = 28, translated = originals + 8 * count;
    std::uint32_t offset = translated + 8 * count;
    std::string tables, strings;
    // Two passes over the sorted entries: the msgids' table, then the translations' table; each
    // string is stored with its terminating NUL, which the lengths leave out.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& entry : entries) {
            const std::string& text = pass == 0 ? entry.first : entry.second;
            put32(tables, static_cast<std::uint32_t>(text.size()));
            // Taken before the text is appended, so it is the text's own start, counted from the
            // beginning of the catalogue.
            put32(tables, offset + static_cast<std::uint32_t>(strings.size()));
            strings += text;
            strings.push_back('\0');
        }
    std::string out;
    put32(out, 0x950412de);  // magic
    put32(out, 0);           // revision
    put32(out, count);
    put32(out, originals);
    put32(out, translated);
    put32(out, 0);  // no hash table
    put32(out, offset);
    // The offsets above hold only for this order: header, both tables, strings.
    return out + tables + strings;
}

}  // namespace Sync
}  // namespace Brisel
