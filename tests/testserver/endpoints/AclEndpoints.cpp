// Access-control lists, one per item at most:
//   "/core/getallaclsforpath?path=P" (GET, or POST): an "acl" record for every item at or below P
//       that has a list, in the flat numbered form ("aceu_username_0", "aceg_perm_1", ...);
//   "/core/getacl" (path, listInherited, filter "users" or "groups"): the entries of the item's
//       own list ("ace"), or with listInherited=1 those of the nearest folder above that has one
//       ("inherited_ace"; none when the item's own list turns inheritance off); the list's header
//       fields are in the "meta" record;
//   "/core/applyacl?path=P": stores the list sent as the body,
//       <xml><acl><inherit>1</inherit><count>n</count><ace_name_0>..</ace_name_0>
//       <ace_flag_0>allow|deny</ace_flag_0><ace_perm_0>RWDSM letters</ace_perm_0>...</acl></xml>;
//       names of known users become user entries, every other name a group entry. Exactly that
//       document is taken (elements in that order, nothing else, each name once); anything else
//       is refused with result 0.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/XMLReader.h>

#include <set>
#include <vector>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

Fields aclHeader(const ItemAcl& acl) {
    return {{"aclid", acl.id},
            {"owner", acl.owner},
            {"createdts", std::to_string(acl.created)},
            {"inherit", acl.inherit ? "1" : "0"},
            {"usercount", std::to_string(acl.users.size())},
            {"groupcount", std::to_string(acl.groups.size())}};
}

Fields aclRecord(const std::string& path, const ItemAcl& acl) {
    Fields f = aclHeader(acl);
    f.emplace_back("path", path);
    for (size_t i = 0; i < acl.users.size(); ++i) {
        const std::string n = std::to_string(i);
        f.emplace_back("aceu_username_" + n, acl.users[i].name);
        f.emplace_back("aceu_user_" + n, acl.users[i].name);
        f.emplace_back("aceu_perm_" + n, acl.users[i].perm);
        f.emplace_back("aceu_flag_" + n, acl.users[i].flag);
    }
    for (size_t i = 0; i < acl.groups.size(); ++i) {
        const std::string n = std::to_string(i);
        f.emplace_back("aceg_groupname_" + n, acl.groups[i].name);
        f.emplace_back("aceg_perm_" + n, acl.groups[i].perm);
        f.emplace_back("aceg_flag_" + n, acl.groups[i].flag);
    }
    return f;
}

Reply allAcls(const Call& call, ServerState& state) {
    Reply reply;
    reply.element = "acl";
    reply.root = "acls";
    const std::string path = normalPath(call.param("path"));
    if (path.empty() || !mayAccess(call.user, path) || !state.files.find(path)) {
        reply.meta.push_back({{"result", "0"}, {"message", "Path not found"}, {"total", "0"}});
        return reply;
    }
    for (const auto& [itemPath, node] : state.files.walk(path))
        if (node->notes.acl && mayAccess(call.user, itemPath))
            reply.records.push_back(aclRecord(itemPath, *node->notes.acl));
    reply.meta.push_back({{"result", "1"}, {"total", std::to_string(reply.records.size())}});
    return reply;
}

Reply aclEntries(const Call& call, ServerState& state) {
    const bool inherited = call.param("listInherited") == "1";
    const std::string filter = call.param("filter");
    Reply reply;
    reply.element = inherited ? "inherited_ace" : "ace";
    reply.root = "aces";
    const std::string path = normalPath(call.param("path"));
    FileNode* node = path.empty() || !mayAccess(call.user, path) ? nullptr : state.files.find(path);
    if (!node) {
        reply.meta.push_back({{"result", "0"}, {"message", "Path not found"}, {"total", "0"}});
        return reply;
    }
    if (filter != "users" && filter != "groups") {
        reply.meta.push_back({{"result", "0"}, {"message", "Unknown filter: " + filter}, {"total", "0"}});
        return reply;
    }
    const ItemAcl* acl = node->notes.acl ? &*node->notes.acl : nullptr;
    if (inherited) {
        acl = nullptr;
        if (!node->notes.acl || node->notes.acl->inherit) {
            std::string parent = path, name;
            while (!acl && parent != "/" && FileTree::splitParent(parent, parent, name)) {
                FileNode* up = state.files.find(parent);
                if (up && up->notes.acl) acl = &*up->notes.acl;
            }
        }
    }
    Fields meta{{"result", "1"}};
    if (acl) {
        for (const auto& f : aclHeader(*acl)) meta.push_back(f);
        for (const auto& e : filter == "users" ? acl->users : acl->groups)
            reply.records.push_back(
                {{filter == "users" ? "user" : "groupname", e.name}, {"perm", e.perm}, {"flag", e.flag}});
    }
    meta.emplace_back("total", std::to_string(reply.records.size()));
    reply.meta.push_back(meta);
    return reply;
}

// The element children of `parent` in order; false when it holds anything else (text, comments,
// processing instructions), since the document the server takes is written without any.
bool childElements(Poco::XML::Node* parent, std::vector<Poco::XML::Element*>& out) {
    for (Poco::XML::Node* n = parent->firstChild(); n; n = n->nextSibling()) {
        if (n->nodeType() != Poco::XML::Node::ELEMENT_NODE) return false;
        out.push_back(static_cast<Poco::XML::Element*>(n));
    }
    return true;
}

// The text of an element that holds text only (or nothing); false for one with child elements.
bool textOnly(Poco::XML::Element* e, std::string& text) {
    for (Poco::XML::Node* n = e->firstChild(); n; n = n->nextSibling())
        if (n->nodeType() != Poco::XML::Node::TEXT_NODE) return false;
    text = e->innerText();
    return true;
}

bool isDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The document exactly as the server takes it: <xml><acl>, then <inherit> 0 or 1, <count> n and
// for each i < n <ace_name_i>, <ace_flag_i> allow|deny and <ace_perm_i> RWDSM letters, in this
// order and nothing else. A list keeps one entry per name, so a name given twice is refused.
bool parseAcl(const std::string& body, ServerState& state, ItemAcl& acl, std::string& why) {
    Poco::XML::DOMParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    Poco::AutoPtr<Poco::XML::Document> doc;
    try {
        doc = parser.parseString(body);
    } catch (const Poco::Exception& e) {
        why = "Invalid ACL document: " + e.displayText();
        return false;
    }
    Poco::XML::Element* root = doc->documentElement();
    std::vector<Poco::XML::Element*> top, items;
    if (!root || root->nodeName() != "xml" || !childElements(root, top) || top.size() != 1 ||
        top[0]->nodeName() != "acl" || !childElements(top[0], items)) {
        why = "Invalid ACL document: no <xml><acl>";
        return false;
    }
    std::string inherit, count;
    if (items.size() < 2 || items[0]->nodeName() != "inherit" || !textOnly(items[0], inherit) ||
        (inherit != "0" && inherit != "1")) {
        why = "Invalid ACL document: inherit";
        return false;
    }
    if (items[1]->nodeName() != "count" || !textOnly(items[1], count) || !isDecimal(count)) {
        why = "Invalid ACL document: count";
        return false;
    }
    acl.inherit = inherit == "1";
    const std::size_t entries = std::stoul(count);
    std::set<std::string> names;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        Poco::XML::Element** e = &items[2 + 3 * i];
        AclEntry entry;
        if (items.size() < 2 + 3 * (i + 1) || e[0]->nodeName() != "ace_name_" + n ||
            e[1]->nodeName() != "ace_flag_" + n || e[2]->nodeName() != "ace_perm_" + n ||
            !textOnly(e[0], entry.name) || !textOnly(e[1], entry.flag) || !textOnly(e[2], entry.perm) ||
            entry.name.empty() || (entry.flag != "allow" && entry.flag != "deny") || entry.perm.empty() ||
            entry.perm.find_first_not_of("RWDSM") != std::string::npos) {
            why = "Invalid ACL document: entry " + n;
            return false;
        }
        if (!names.insert(entry.name).second) {
            why = "Invalid ACL document: " + entry.name + " twice";
            return false;
        }
        (state.findUser(entry.name) ? acl.users : acl.groups).push_back(entry);
    }
    if (items.size() != 2 + 3 * entries) {
        why = "Invalid ACL document: unexpected <" + items[2 + 3 * entries]->nodeName() + ">";
        return false;
    }
    return true;
}

Reply applyAcl(const Call& call, ServerState& state) {
    static const std::string type = "applyacl";
    const std::string path = normalPath(call.param("path"));
    FileNode* node = path.empty() || !mayWrite(call.user, path) ? nullptr : state.files.find(path);
    if (!node) return Reply::command(type, "0", "Path not found");
    ItemAcl acl;
    std::string why;
    if (!parseAcl(call.body, state, acl, why)) return Reply::command(type, "0", why);
    acl.id = std::to_string(state.remote.nextAclId++);
    acl.owner = call.user;
    acl.created = nowSeconds();
    node->notes.acl = acl;
    return Reply::command(type, "1", "ACL applied");
}

}  // namespace

void registerAclEndpoints(Router& router) {
    router.add("GET", "/core/getallaclsforpath", Access::Session, allAcls);
    router.add("POST", "/core/getallaclsforpath", Access::Session, allAcls);
    router.add("POST", "/core/getacl", Access::Session, aclEntries);
    router.add("POST", "/core/applyacl", Access::Session, applyAcl);
}

}  // namespace testserver
