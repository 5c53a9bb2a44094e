#include "dunmere/app/shell/ToolkitLocale.h"

#include <Poco/Logger.h>
#include <wx/arrstr.h>
#include <wx/translation.h>

#include <clocale>
#include <cstring>

#include "connector/PoManager.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/app/shell/logic/ToolkitLanguage.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/TimeUtil.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

namespace {

const char* const kProgramDomain = "dunmere";

// The toolkit's own catalogues from the system's folders; the program's from its own catalogue,
// whatever language the toolkit asks for (the program's catalogue has already chosen it).
class ProgramCatalogueLoader : public wxFileTranslationsLoader {
public:
    explicit ProgramCatalogueLoader(const wxString& language) : language(language) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
        if (domain != kProgramDomain) return wxFileTranslationsLoader::LoadCatalog(domain, lang);
        const std::string data = messageCatalogue(Nimbrel::PoManager::instance().allTranslations());
        wxCharBuffer buffer(data.size());
        std::memcpy(buffer.data(), data.data(), data.size());
        return wxMsgCatalog::CreateFromData(buffer, domain);
    }
    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        if (domain != kProgramDomain) return wxFileTranslationsLoader::GetAvailableTranslations(domain);
        return wxArrayString(1, &language);
    }

private:
    const wxString language;
};

}  // namespace

bool applyToolkitLanguage(const std::string& catalogueLanguage, const std::vector<std::string>& locales) {
    // Messages only: numbers and dates the program writes to its files keep the format they had.
    std::size_t used = 0;
    while (used < locales.size() && !std::setlocale(LC_MESSAGES, locales[used].c_str())) ++used;
    const bool own = used + 1 < locales.size();
    if (!own)
        Poco::Logger::root().warning("The system has no locale for " + catalogueLanguage +
                                     ": GTK's own texts stay English");

    const wxString code = wxString::FromUTF8(toolkitLanguageCode(catalogueLanguage));
    auto* translations = new wxTranslations;
    translations->SetLoader(new ProgramCatalogueLoader(code));
    translations->SetLanguage(code);
    translations->AddStdCatalog();
    // Added last, so searched first: the program's wording wins where both catalogues hold a text.
    translations->AddCatalog(kProgramDomain);
    wxTranslations::Set(translations);
    // Sizes in the language's form, as its dates are; the program's own files keep theirs.
    setShownDecimalPoint(decimalPointOf(dateLocales(catalogueLanguage, userNumericLocale())));
    return own;
}

bool applyToolkitLanguage(const std::string& catalogueLanguage) {
    return applyToolkitLanguage(catalogueLanguage, messageLocales(catalogueLanguage, userMessageLocale()));
}

std::string serverDatePattern() {
    KwAppRunner* runner = wxGetApp().runner;
    return runner ? runner->getDateTimeFormat() : std::string("%b %d, %Y %h:%M %A");
}

std::unique_ptr<LocaleDates> shownDates() {
    const std::string pattern = serverDatePattern();
    const std::vector<std::string> locales =
        patternWritesWords(pattern) ? dateLocales(wxGetApp().getCurrentLanguage(), userTimeLocale())
                                    : std::vector<std::string>();
    return std::make_unique<LocaleDates>(locales, pattern);
}

std::string shownEpochDate(const std::string& epochSeconds, const std::string& otherwise) {
    try {
        return shownDates()->text(Brisel::Util::parseEpochSeconds(epochSeconds));
    } catch (...) {
        return otherwise;
    }
}

std::unique_ptr<LocaleDates> shownDatesInLocale(const std::string& fallback) {
    return std::make_unique<LocaleDates>(dateLocales(wxGetApp().getCurrentLanguage(), userTimeLocale()),
                                         fallback);
}

}  // namespace Sync
}  // namespace Brisel
