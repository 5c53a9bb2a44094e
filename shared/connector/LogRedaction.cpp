/*
 * Masks secret values in form bodies and XML before they are logged, leaving names and structure
 * readable. Both redactors share the built-in list in isSecretField() and accept further names
 * from the caller.
 */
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
    // Entries must be lower case, because the name is lowered before the lookup.
    static const std::set<std::string> secrets{
        "password", "httpproxypassword", "sha1password", "dsc",    "devauthcode", "code",
        "token",    "ssocookie",         "cookie",       "set-cookie", "enc",     "salt",
        "passwd",   "secret",            "rmc_client_id"};
    return secrets.count(lower(name)) > 0;
}

std::string redactField(const std::string& name, const std::string& value,
                        const std::set<std::string>& extraSecrets) {
    // The caller's extra names are matched in their exact case, unlike the built-in ones.
    if (isSecretField(name) || extraSecrets.count(name)) return kRedacted;
    return value;
}

std::string redactFormBody(const std::string& body, const std::set<std::string>& extraSecrets) {
    std::string out;
    size_t start = 0;
    // The <= lets a trailing "&" yield one last empty item, so it survives in the output.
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

std::string redactXmlText(const std::string& xml, const std::set<std::string>& names) {
    std::string out;
    size_t pos = 0;
    while (pos < xml.size()) {
        size_t open = xml.find('<', pos);
        if (open == std::string::npos) break;
        size_t nameEnd = open + 1;
        while (nameEnd < xml.size() && !std::isspace(static_cast<unsigned char>(xml[nameEnd])) && xml[nameEnd] != '>' &&
               xml[nameEnd] != '/')
            ++nameEnd;
        const std::string name = xml.substr(open + 1, nameEnd - open - 1);
        size_t close = xml.find('>', nameEnd);
        if (close == std::string::npos) break;
        const bool selfClosing = xml[close - 1] == '/';
        // Fields are read by their local name ("q:shareurl" is "shareurl"), so they are matched
        // here the same way.
        const std::string local = name.substr(name.rfind(':') + 1);
        // End tags arrive here with an empty name, since the scan stops at their "/", and are
        // copied unchanged. A self-closing element has no text to hide.
        if (name.empty() || selfClosing || (!names.count(local) && !isSecretField(local))) {
            out.append(xml, pos, close + 1 - pos);
            pos = close + 1;
            continue;
        }
        out.append(xml, pos, close + 1 - pos);
        out += kRedacted;
        // The search uses the full prefixed name: <q:token>ab</q:token> becomes
        // <q:token>***</q:token>. Without an end tag, the rest of the text is dropped.
        size_t end = xml.find("</" + name, close + 1);
        pos = end == std::string::npos ? xml.size() : end;
    }
    // Copies what remains once no further complete tag is found, such as plain text after the last
    // one.
    if (pos < xml.size()) out.append(xml, pos, std::string::npos);
    return out;
}

}  // namespace Nimbrel
