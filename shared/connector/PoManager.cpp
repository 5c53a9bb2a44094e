/*
 * Keeps one parsed catalogue per archive path, all for the current language, and answers lookups
 * across them. Two locks guard the state: m_changeMutex lets one change run at a time, and m_lock
 * protects the members for short reads and writes. Where both are needed, m_changeMutex is taken
 * first. Archives are read without holding m_lock, so translations go on while files load.
 */
#include "connector/PoManager.h"

#include <Poco/Logger.h>
#include <Poco/StringTokenizer.h>

#include <cstdlib>
#include <sstream>

#include "connector/VirtualFS.h"

namespace Nimbrel {

namespace {
Poco::Logger& logger() { return Poco::Logger::get("PoManager"); }
}  // namespace

PoManager::PoManager() : m_language("english") {}

PoManager& PoManager::instance() {
    static PoManager manager;
    return manager;
}

void PoManager::reset() {
    std::lock_guard<std::mutex> change(m_changeMutex);
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_catalogues.clear();
    m_language = "english";
    m_master = false;
    m_languages.clear();
}

// The first variable that is set and not empty wins. "de_DE.UTF-8" is cut to "de_DE" and returned
// as "de-DE"; with none set the result is empty.
std::string PoManager::userLocaleName() {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]: only language and territory count.
    value = value.substr(0, value.find_first_of(".@"));
    // These two name no language; the empty result leads languageForLocale to English.
    if (value == "C" || value == "POSIX") return std::string();
    for (char& c : value) {
        if (c == '_') c = '-';
    }
    return value;
}

// Needs exactly a language and a territory outside the Chinese cases: "de-AT" gives "german",
// while "de" alone or an unlisted "pt-BR" gives "english".
std::string PoManager::languageForLocale(const std::string& localeName) {
    if (localeName == "zh-CN" || localeName == "zh-SG") return "chinese-simplified";
    if (localeName == "zh-HK" || localeName == "zh-TW") return "chinese-traditional";
    Poco::StringTokenizer parts(localeName, "-", Poco::StringTokenizer::TOK_TRIM);
    if (parts.count() == 2) {
        static const std::map<std::string, std::string> languages = {
            {"es", "spanish"}, {"nl", "dutch"},  {"it", "italian"},
            {"fr", "french"},  {"de", "german"}, {"ko", "korean"},
        };
        auto it = languages.find(parts[0]);
        if (it != languages.end()) return it->second;
    }
    return "english";
}

// A non-empty override is used as it stands, without a check that a catalogue of that name exists.
void PoManager::init(const std::string& languageOverride) {
    std::string locale = userLocaleName();
    logger().information("Locale : " + locale);
    std::string derived = languageForLocale(locale);
    logger().information("Default Language : " + derived);

    std::string language = !languageOverride.empty() ? languageOverride : derived;
    if (language.empty()) language = "english";
    logger().trace("Setting language to " + language);
    setLanguage(language);
}

// Catalogues are asked in ascending order of archive path, and the first non-empty text wins. When
// none has one, the msgid itself is returned, so the caller gets something to show.
std::string PoManager::translate(const std::string& msgid) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    for (const auto& entry : m_catalogues) {
        const auto& loader = entry.second;
        if (!loader || !loader->isLoaded()) continue;
        std::string text = loader->translate(msgid);
        if (!text.empty()) return text;
    }
    return msgid;
}

std::map<std::string, std::string> PoManager::allTranslations() const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    std::map<std::string, std::string> all;
    for (const auto& entry : m_catalogues) {
        const auto& loader = entry.second;
        if (!loader || !loader->isLoaded()) continue;
        // emplace keeps the entry already there, which gives the same precedence between
        // catalogues as translate().
        for (const auto& text : loader->getTranslations())
            if (!text.second.empty()) all.emplace(text.first, text.second);
    }
    return all;
}

std::string PoManager::getLanguage() const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_language;
}

// Works in three steps: note the language and domains, load the new catalogues without m_lock,
// then swap them in. Until the swap, getLanguage() already reports the new language while
// translate() still uses the old texts. The result is true even if no catalogue was found.
bool PoManager::setLanguage(const std::string& language) {
    std::lock_guard<std::mutex> change(m_changeMutex);
    std::map<std::string, std::string> domains;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        m_language = language;
        for (const auto& entry : m_catalogues) domains[entry.first] = entry.second->getDomain();
    }
    std::map<std::string, std::shared_ptr<PoLoader>> reloaded;
    for (const auto& entry : domains) reloaded[entry.first] = loadPoFor(entry.first, entry.second, language);

    std::unique_lock<std::shared_mutex> lock(m_lock);
    // Replaced even when loading failed, so texts of the previous language do not linger; lookups
    // then fall back to the msgid.
    for (auto& entry : reloaded) m_catalogues[entry.first] = entry.second;
    return true;
}

bool PoManager::addMasterPoVfs(const std::string& archivePath, const std::string& domain) {
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        if (m_master) return false;
    }
    std::vector<std::string> entries;
    try {
        VirtualFS vfs;
        vfs.load(archivePath);
        vfs.listFiles(entries, "*.po");
    } catch (const std::exception& e) {
        logger().error(std::string("Nimbrel::PoManager::addMasterPoVfs") + "Exception " + e.what());
        return false;
    }
    {
        std::lock_guard<std::mutex> change(m_changeMutex);
        std::unique_lock<std::shared_mutex> lock(m_lock);
        // Asked again because the archive was listed without a lock, and another thread may have
        // registered a master meanwhile.
        if (m_master) return false;
        m_master = true;
        m_languages.clear();
        // Cuts the three characters of ".po": "german.po" becomes "german".
        for (const auto& name : entries) m_languages.push_back(name.substr(0, name.size() - 3));
    }
    // Called after the block has released m_changeMutex, which addPoVfs takes itself; that mutex
    // is not recursive.
    return addPoVfs(archivePath, domain);
}

bool PoManager::addPoVfs(const std::string& archivePath, const std::string& domain) {
    std::lock_guard<std::mutex> change(m_changeMutex);
    std::string language;
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        if (m_catalogues.count(archivePath)) return false;
        language = m_language;
    }
    auto loader = loadPoFor(archivePath, domain, language);
    std::unique_lock<std::shared_mutex> lock(m_lock);
    // Stored even if nothing was loaded, so a later setLanguage tries this archive again. A second
    // add of the same path returns false.
    m_catalogues[archivePath] = loader;
    return loader->isLoaded();
}

// Only loads and returns; the catalogue is not registered, so translate() does not see it.
std::shared_ptr<PoLoader> PoManager::loadPo(const std::string& archivePath, const std::string& domain) const {
    return loadPoFor(archivePath, domain, getLanguage());
}

// Never returns null: failure shows as a loader whose isLoaded() is false. It takes the language
// as a parameter and locks neither mutex, so callers may hold m_changeMutex.
std::shared_ptr<PoLoader> PoManager::loadPoFor(const std::string& archivePath, const std::string& domain,
                                               const std::string& language) const {
    auto loader = std::make_shared<PoLoader>(domain);
    std::string fileName = language + ".po";
    std::ostringstream text;
    try {
        VirtualFS vfs;
        vfs.load(archivePath);
        std::size_t size = 0;
        vfs.readFile(fileName, text, size);
    } catch (const std::exception&) {
        // No archive or no catalogue for this language: texts stay untranslated.
        return loader;
    }

    std::istringstream in(text.str());
    if (!in.good()) return loader;
    if (loader->parse(in)) {
        logger().trace("Loaded Po File " + fileName + " with " + std::to_string(loader->getCount()) +
                       " strings successfully!");
    } else {
        logger().error("Failed To load Po file " + fileName);
    }
    return loader;
}

}  // namespace Nimbrel
