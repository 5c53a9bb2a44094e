#include "dunmere/engine/perm/KwACLEntry.h"

#include <Poco/Logger.h>
#include <tinyxml.h>
#include <utf8proc.h>

#include <algorithm>

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

// Whether the text can be element content of a well-formed XML 1.0 document: valid UTF-8, and
// no character XML has no place for (control characters other than tab and line ends, U+FFFE,
// U+FFFF). Escaping does not help those: "&#x01;" is not well-formed either.
bool isXmlText(const std::string& text) {
    const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(at, left, &c);
        if (n <= 0) return false;
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed) return false;
        at += n;
        left -= n;
    }
    return true;
}

// The text for a log line: bytes outside printable ASCII as "\xNN".
std::string shownInLog(const std::string& text) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

bool hasLetter(const std::string& letters, char c) { return letters.find(c) != std::string::npos; }

// Full control as the server spells it.
std::string expandFullControl(const std::string& letters) {
    std::string out;
    for (char c : letters) {
        if (c == 'M')
            out += "DSM";
        else
            out += c;
    }
    return out;
}

// `letters` plus those of `more` it does not hold yet.
std::string joinLetters(std::string letters, const std::string& more) {
    for (char c : more)
        if (!hasLetter(letters, c)) letters += c;
    return letters;
}

// `letters` without those of `denied`; full control no longer holds once anything was taken out.
std::string withoutLetters(const std::string& letters, const std::string& denied) {
    std::string out;
    bool removed = false;
    for (char c : letters) {
        if (hasLetter(denied, c))
            removed = true;
        else
            out += c;
    }
    if (removed) out.erase(std::remove(out.begin(), out.end(), 'M'), out.end());
    return out;
}

KwACEPtr newEntry(const std::string& name, int type, const std::string& letters) {
    KwACEPtr ace(new KwACE);
    ace->m_name = name;
    ace->m_aceType = type;
    ace->m_permissions = letters;
    return ace;
}

KwACEPtr findByName(const std::vector<KwACEPtr>& list, const std::string& name) {
    for (const auto& ace : list)
        if (ace->m_name == name) return ace;
    return KwACEPtr();
}

}  // namespace

KwACE::~KwACE() = default;

bool compareACEByName(const KwACEPtr& a, const KwACEPtr& b) { return a->m_name < b->m_name; }

bool compareACLEntryByPath(const KwACLEntryPtr& a, const KwACLEntryPtr& b) { return a->m_path < b->m_path; }

void KwACLEntry::logACL() const {
    Poco::Logger& log = syncLog();
    log.trace(std::string("==== ACL ==== : ") +
              (m_inherit ? "[INHERITANCE ENABLED]" : "[INHERTIANCE DISABLED]") + " " + m_path);
    for (const auto& ace : m_aces)
        log.trace(std::string((ace->m_flags & INHERITED_ACE) ? "[INH] " : "[   ] ") + ace->m_name + " - " +
                  (ace->m_aceType == 1 ? "D" : "A") + " - " + ace->m_permissions);
    log.trace("==== ACL ====");
}

std::vector<KwACEPtr> KwACLEntry::normalizeACES(bool addEveryoneDeny) const {
    Poco::Logger& log = syncLog();
    std::vector<KwACEPtr> result;
    try {
        // The server keeps one entry per name, so entries of one name become one entry that
        // grants no more than the local list does.
        log.information("Copying ALLOW entries");
        for (const auto& ace : m_aces) {
            if (ace->m_aceType == 1) continue;
            const std::string letters = expandFullControl(ace->m_permissions);
            if (KwACEPtr same = findByName(result, ace->m_name))
                same->m_permissions = joinLetters(same->m_permissions, letters);
            else
                result.push_back(newEntry(ace->m_name, 0, letters));
        }
        log.information("Copying DENY entries");
        for (const auto& ace : m_aces) {
            if (ace->m_aceType != 1) continue;
            const std::string denied = expandFullControl(ace->m_permissions);
            KwACEPtr same = findByName(result, ace->m_name);
            if (!same) {
                result.push_back(newEntry(ace->m_name, 1, denied));
            } else if (same->m_aceType == 1) {
                same->m_permissions = joinLetters(same->m_permissions, denied);
            } else {
                const std::string left = withoutLetters(same->m_permissions, denied);
                if (left.empty()) {
                    // Nothing of the grant is left: the denial is what the name's entry says.
                    same->m_aceType = 1;
                    same->m_permissions = denied;
                } else {
                    same->m_permissions = left;
                }
            }
        }
        const bool usersPresent =
            std::any_of(m_aces.begin(), m_aces.end(), [](const KwACEPtr& a) { return a->m_name == "Users"; });
        log.information(std::string("Is Users group present - ") + (usersPresent ? "1" : "0"));
        if (!usersPresent) result.push_back(newEntry("Users", 1, "RWDSM"));
        if (addEveryoneDeny) {
            log.information("Adding EVERYONE group explicitly");
            if (KwACEPtr same = findByName(result, "EVERYONE")) {
                same->m_aceType = 1;
                same->m_permissions = "RWDSM";
            } else {
                result.push_back(newEntry("EVERYONE", 1, "RWDSM"));
            }
        }
    } catch (...) {
        log.error("Exception in function KwACLEntry::normalizeACES");
    }
    return result;
}

std::string KwACLEntry::toServerACLXML(bool addEveryoneDeny) const {
    std::string xml;
    try {
        xml = "<xml><acl>";
        xml += m_inherit ? "<inherit>1</inherit>" : "<inherit>0</inherit>";
        syncLog().information("Calling normalizeACES");
        std::vector<KwACEPtr> aces;
        // The server refuses the whole document when one name makes it malformed: such an entry
        // is left out rather than costing every other entry its place.
        for (const KwACEPtr& ace : normalizeACES(addEveryoneDeny)) {
            if (isXmlText(ace->m_name)) {
                aces.push_back(ace);
                continue;
            }
            syncLog().warning("ACL entry left out of what is sent to the server for " + shownInLog(m_path) +
                              ": the account name cannot be written in XML: " + shownInLog(ace->m_name));
        }
        xml += "<count>" + std::to_string(aces.size()) + "</count>";
        for (std::size_t i = 0; i < aces.size(); ++i) {
            const std::string n = std::to_string(i);
            std::string name;
            TiXmlBase::EncodeString(aces[i]->m_name, &name);
            xml += "<ace_name_" + n + ">" + name + "</ace_name_" + n + ">";
            xml += "<ace_flag_" + n + ">" + (aces[i]->m_aceType == 1 ? "deny" : "allow") + "</ace_flag_" + n +
                   ">";
            xml += "<ace_perm_" + n + ">" + aces[i]->m_permissions + "</ace_perm_" + n + ">";
        }
        xml += "</acl></xml>";
    } catch (...) {
        syncLog().error("Exception in function KwACLEntry::toServerACLXML");
    }
    return xml;
}

}  // namespace Sync
}  // namespace Brisel
