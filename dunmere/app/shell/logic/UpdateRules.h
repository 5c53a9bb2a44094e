// The update check's decisions: where a manifest may come from, whether it names a newer
// version than ours, and whether its download address may be opened.
#pragma once

#include <string>

#include "connector/SAXRecord.h"

namespace Brisel {
namespace Sync {

// A manifest URL is fetched over https, or over plain http only from a loopback host or with
// "allowplainhttp" (nothing may be trusted from a manifest anyone on the way could change).
bool manifestUrlAllowed(const std::string& url, bool allowPlainHttp);

// The download address is opened in the browser only when it is an https URL.
bool downloadUrlAllowed(const std::string& url);

// What an update check found: a newer version, none, or nothing (the manifest could not be
// fetched or read).
enum class UpdateCheckResult { newer, notNewer, failed };

struct ManifestVerdict {
    bool newer = false;
    std::string downloadUrl;  // "win32url" of the first record, when newer
};

// The first "info" record's "version" against `ownVersion` (four dot-separated numbers each).
ManifestVerdict judgeManifest(const Nimbrel::SAXRecordList& manifest, const std::string& ownVersion);

}  // namespace Sync
}  // namespace Brisel
