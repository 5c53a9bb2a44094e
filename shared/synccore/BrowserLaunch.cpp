/*
 * Opens a web address or a local path for the user. The short overloads fill in the program's
 * folder and an empty watcher and all end in the three-argument form, which checks the target
 * first, then reads the configured command, then starts either that command or the desktop's
 * opener through Platform::launcher().
 */
#include "synccore/BrowserLaunch.h"

#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "platform/Folders.h"
#include "platform/Launcher.h"
#include "synccore/VariantRow.h"

namespace Brisel {
namespace Util {

namespace {

bool isWebUrl(const std::string& target) {
    try {
        Poco::URI uri(target);
        const std::string scheme = Poco::toLower(uri.getScheme());
        return (scheme == "http" || scheme == "https") && !uri.getHost().empty();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool isExistingLocalPath(const std::string& target) {
    // stat follows links, so a dangling symbolic link is refused while a link to an existing
    // folder passes.
    struct stat st;
    return !target.empty() && target[0] == '/' && ::stat(target.c_str(), &st) == 0;
}

std::string configuredCommand(const std::string& configFolder) {
    try {
        Brisel::Data::VariantRow row;
        // A missing file and a missing key both give "", which the caller takes as "use the
        // desktop's opener".
        if (!row.readXmlFile(configFolder + "/localconfig.xml") || !row.exists("BrowserLaunchCommand")) return "";
        return row["BrowserLaunchCommand"].getString();
    } catch (const Poco::Exception&) {
        return "";  // not a text: as if not configured
    }
}

}  // namespace

bool launchDefaultBrowser(const std::string& target) { return launchDefaultBrowser(target, Platform::executableFolder()); }

bool launchDefaultBrowser(const std::string& target, const std::string& configFolder) {
    return launchDefaultBrowser(target, configFolder, nullptr);
}

bool launchDefaultBrowser(const std::string& target, const Platform::EndWatcher& ended) {
    return launchDefaultBrowser(target, Platform::executableFolder(), ended);
}

bool launchDefaultBrowser(const std::string& target, const std::string& configFolder,
                          const Platform::EndWatcher& ended) {
    Poco::Logger& log = Poco::Logger::get("Util::launchDefaultBrowser");
    // This check must stay ahead of both ways of launching, since neither branch below looks at
    // the target again.
    if (!isWebUrl(target) && !isExistingLocalPath(target)) {
        log.error("Brisel::Util::launchDefaultBrowser - refusing to open \"" + target +
                  "\": neither an http(s) URL nor an existing local path");
        return false;
    }
    const std::string command = configuredCommand(configFolder);
    std::string error;
    if (!command.empty()) {
        bool started = false;
        try {
            // The exception is swallowed and `started` stays false, so a throwing launcher is
            // reported like one that returns false.
            started = Platform::launcher().runWatched({command, target}, ended, &error);
        } catch (...) {
        }
        if (!started)
            log.error("Brisel::Util::launchDefaultBrowser - Caught unknown exception launching browser command" +
                      (error.empty() ? std::string() : ": " + error));
        // A configured command that fails is final: the desktop's opener is not tried in its
        // place.
        return started;
    }
    if (Platform::launcher().openWatched(target, ended, &error)) return true;
    log.error("Brisel::Util::launchDefaultBrowser - cannot open \"" + target + "\": " + error);
    return false;
}

}  // namespace Util
}  // namespace Brisel
