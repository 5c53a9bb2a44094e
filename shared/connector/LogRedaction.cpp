#include "connector/LogRedaction.h"

#include <algorithm>
#include <cctype>

namespace Nimbrel {

const char* const kRedacted = "***";

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

bool isSecretField(const std::string& name) {
    static const std::set<std::string> secrets{
        "password", "httpproxypassword", "sha1password", "dsc",    "devauthcode", "code",
        "token",    "ssocookie",         "cookie",       "set-cookie", "enc",     "salt"};
    return secrets.count(lower(name)) > 0;
}

std::string redactField(const std::string& name, const std::string& value,
                        const std::set<std::string>& extraSecrets) {
    if (isSecretField(name) || extraSecrets.count(name)) return kRedacted;
    return value;
}

std::string redactFormBody(const std::string& body, const std::set<std::string>& extraSecrets) {
    std::string out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string item = body.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string name = item.substr(0, eq);
            item = name + "=" + redactField(name, item.substr(eq + 1), extraSecrets);
        }
        if (start > 0) out += '&';
        out += item;
        if (end == body.size()) break;
        start = end + 1;
    }
    return out;
}

}  // namespace Nimbrel
