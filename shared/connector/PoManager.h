// The program's translation catalogue: ".po" files, one per language, inside a zip archive.
// Every user-visible text is looked up by its English text; a text without a translation is
// shown as it is.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "connector/PoLoader.h"

namespace Nimbrel {

// The archive the desktop program registers as its master catalogue, looked up in the current
// folder (the program folder at start-up).
constexpr const char* kTranslationsArchive = "translationsqv.zip";

class PoManager {
public:
    PoManager();

    // The process-wide catalogue.
    static PoManager& instance();

    // Chooses the language (the override when not empty, else the one of the user's locale) and
    // loads every registered catalogue for it.
    void init(const std::string& languageOverride);

    // The first non-empty translation of `msgid` in the loaded catalogues (in archive-path
    // order), else `msgid` itself. Safe to call from any thread.
    std::string translate(const std::string& msgid) const;

    // Every non-empty translation of the loaded catalogues, by msgid; where two catalogues hold
    // one msgid, the one translate() would return.
    std::map<std::string, std::string> allTranslations() const;

    std::string getLanguage() const;
    // Stores the language and reloads every registered catalogue for it. Always true.
    bool setLanguage(const std::string& language);

    // Registers the master archive, once; false when it was registered before or cannot be
    // opened, or when its catalogue for the current language did not load.
    bool addMasterPoVfs(const std::string& archivePath, const std::string& domain);
    // Registers and loads one catalogue archive; false when the path is registered already or
    // the catalogue did not load (it stays registered and is skipped by translate).
    bool addPoVfs(const std::string& archivePath, const std::string& domain);
    // A new loader for the current language; its loaded flag tells whether it worked.
    std::shared_ptr<PoLoader> loadPo(const std::string& archivePath, const std::string& domain) const;

    // The languages of the master archive (its ".po" entries without the extension), sorted.
    // Filled once, when the master archive is registered.
    const std::vector<std::string>& getLanguages() const { return m_languages; }

    // Back to the state at process start: no catalogue, "english".
    void reset();

    // The user's locale in the "language-REGION" form (for example "fr-FR"), from LC_ALL,
    // LC_MESSAGES or LANG, whichever is set first; "" for "C", "POSIX" or no locale.
    static std::string userLocaleName();
    // The catalogue language for a locale name ("fr-FR" -> "french"); "english" for anything
    // it does not know.
    static std::string languageForLocale(const std::string& localeName);

private:
    std::shared_ptr<PoLoader> loadPoFor(const std::string& archivePath, const std::string& domain,
                                        const std::string& language) const;

    std::map<std::string, std::shared_ptr<PoLoader>> m_catalogues;
    std::string m_language;
    bool m_master = false;
    std::vector<std::string> m_languages;

    // Engine threads translate error texts while the GUI may switch the language: readers share
    // m_lock; registration and reloads are serialised by m_changeMutex and swap their results in
    // under m_lock, so the slow archive reads never block a reader.
    mutable std::shared_mutex m_lock;
    std::mutex m_changeMutex;
};

}  // namespace Nimbrel
