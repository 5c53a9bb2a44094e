// The translation access of the application object: the program's own catalogue for every text,
// which also serves the texts the windows look up through the toolkit.
#include <Poco/Logger.h>

#include "connector/PoManager.h"
#include "dunmere/app/shell/ToolkitLocale.h"
#include "dunmere/app/shell/WxSyncApp.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

wxString WxSyncApp::translate(const std::string& text) const {
    return wxString::FromUTF8(Brisel::Sync::translateStd(text));
}

std::string WxSyncApp::translateStd(const std::string& text) const {
    return Brisel::Sync::translateStd(text);
}

std::string WxSyncApp::getCurrentLanguage() const { return Nimbrel::PoManager::instance().getLanguage(); }

const std::vector<std::string>& WxSyncApp::getLanguages() const {
    return Nimbrel::PoManager::instance().getLanguages();
}

bool WxSyncApp::changeLanguage(const std::string& language) {
    if (!runner) return false;
    std::string host, port, user, password, oldLanguage;
    int frequency = 120;
    bool noNotifications = false, whiteIcon = false, centralMgmt = false;
    runner->readGeneralSettings(host, port, user, password, frequency, noNotifications, whiteIcon,
                                oldLanguage, centralMgmt);
    // A language that did not reach the file would be gone at the next start: the texts switch
    // only once it is stored.
    if (!runner->saveGeneralSettings(host, port, user, password, frequency, noNotifications, whiteIcon,
                                     language, centralMgmt))
        return false;
    Nimbrel::PoManager::instance().setLanguage(language);
    applyToolkitLanguage(language);
    return true;
}

}  // namespace Sync
}  // namespace Brisel
