/*
 * Decides whether the addresses of an update check are acceptable and whether a manifest names a
 * newer version. Both address checks go through parse(); judgeManifest() hands on the download
 * address just as the manifest gives it, so downloadUrlAllowed() is a separate step for the
 * caller.
 */
#include "dunmere/app/shell/logic/UpdateRules.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "dunmere/app/shell/logic/SignInRules.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

namespace {

// A relative path parses without an exception, so the empty host is what rejects it.
bool parse(const std::string& text, Poco::URI& uri) {
    try {
        uri = Poco::URI(text);
    } catch (const Poco::Exception&) {
        return false;
    }
    return !uri.getHost().empty();
}

}  // namespace

bool manifestUrlAllowed(const std::string& url, bool allowPlainHttp) {
    Poco::URI uri;
    if (!parse(url, uri)) return false;
    if (uri.getScheme() == "https") return true;
    // Other schemes, such as ftp, are refused even with `allowPlainHttp`.
    return uri.getScheme() == "http" && (allowPlainHttp || isLoopbackHost(uri.getHost()));
}

bool downloadUrlAllowed(const std::string& url) {
    Poco::URI uri;
    return parse(url, uri) && uri.getScheme() == "https";
}

ManifestVerdict judgeManifest(const Nimbrel::SAXRecordList& manifest, const std::string& ownVersion) {
    ManifestVerdict verdict;
    // An empty manifest gives the same verdict as an old version: not newer, no address.
    if (manifest.empty() || !manifest[0]) return verdict;
    const std::string version = Nimbrel::recordValue(manifest[0], "version");
    verdict.newer = Brisel::Util::isNewerVersion(version, ownVersion, false);
    if (verdict.newer) verdict.downloadUrl = Nimbrel::recordValue(manifest[0], "win32url");
    return verdict;
}

}  // namespace Sync
}  // namespace Brisel
