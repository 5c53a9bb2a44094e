#include "dunmere/engine/perm/KwACLEntry.h"

#include <Poco/Logger.h>
#include <tinyxml.h>

#include <algorithm>

namespace Brisel {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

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
        const std::vector<KwACEPtr> aces = normalizeACES(addEveryoneDeny);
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
