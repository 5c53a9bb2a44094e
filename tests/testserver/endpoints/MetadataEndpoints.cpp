// Metadata sets: "/core/getavailablemetadatasets" (the server's sets not yet attached to a path),
// "/core/getmetadatavalues" (the attached sets with the path's values), "/core/addsettofileobject",
// "/core/removesetfromfileobject" and "/core/saveattributevalues".
//
// A set record carries the set's own fields and, flat beside them, every attribute's fields as
// "attribute<N>_<field>". Saving checks what a server would: the set is attached and writable,
// "attributes_total" matches the set, every attribute id belongs to the set, required values are
// present, check boxes are "true" or "false", dates are server times and choices are offered.
#include <algorithm>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"

namespace testserver {

namespace {

// With `values` null the record describes the set alone and has no "value" fields. With a map,
// every attribute gets one, empty when nothing is stored for its id; the default value is sent
// separately and never filled in for it.
Fields setFields(const MetadataSet& set, const std::map<std::string, std::string>* values) {
    Fields f{{"id", set.id},
             {"name", set.name},
             {"description", set.description},
             {"settype", set.setType},
             {"read", "1"},
             {"write", set.writable ? "1" : "0"},
             {"attributes_total", std::to_string(set.attributes.size())}};
    for (size_t i = 0; i < set.attributes.size(); ++i) {
        const MetadataAttribute& a = set.attributes[i];
        // The number is the attribute's position in the set, not its id: the second attribute's id
        // is sent as "attribute1_attributeid". saveValues reads the same form back.
        const std::string p = "attribute" + std::to_string(i) + "_";
        f.emplace_back(p + "attributeid", a.id);
        f.emplace_back(p + "name", a.name);
        f.emplace_back(p + "description", a.description);
        f.emplace_back(p + "disabled", a.disabled ? "1" : "0");
        f.emplace_back(p + "required", a.required ? "1" : "0");
        f.emplace_back(p + "datatype", a.dataType);
        f.emplace_back(p + "defaultvalue", a.defaultValue);
        if (!a.enumValues.empty()) f.emplace_back(p + "enumvalues", a.enumValues);
        if (!a.predefinedValues.empty()) {
            f.emplace_back(p + "predefinedvalues_total", std::to_string(a.predefinedValues.size()));
            for (size_t j = 0; j < a.predefinedValues.size(); ++j)
                f.emplace_back(p + "predefinedvalue" + std::to_string(j), a.predefinedValues[j]);
        }
        if (values) {
            auto it = values->find(a.id);
            f.emplace_back(p + "value", it == values->end() ? "" : it->second);
        }
    }
    return f;
}

Reply setList(const std::string& element, const std::string& root) {
    Reply reply;
    reply.element = element;
    reply.root = root;
    return reply;
}

// Resolves "fullpath" for all handlers below. A malformed path, the root, an inaccessible path and
// a missing item all give null, so the caller cannot tell them apart in the reply. The node
// returned is the one in the tree, so changes to its notes take effect directly.
FileNode* item(const Call& call, ServerState& state) {
    const std::string path = normalPath(call.param("fullpath"));
    if (path.empty() || path == "/" || !mayAccess(call.user, path)) return nullptr;
    return state.files.find(path);
}

Reply availableSets(const Call& call, ServerState& state) {
    Reply reply = setList("metadataset", "metadatasets");
    FileNode* node = item(call, state);
    if (!node) {
        reply.meta.push_back({{"result", "0"}, {"message", "Path not found"}, {"total", "0"}});
        return reply;
    }
    // The complement of associatedSets: a set is offered here exactly as long as its id is no key
    // in the item's metadata.
    for (const auto& set : state.remote.metadataSets)
        if (!node->notes.metadata.count(set.id)) reply.records.push_back(setFields(set, nullptr));
    reply.meta.push_back({{"result", "1"}, {"total", std::to_string(reply.records.size())}});
    return reply;
}

Reply associatedSets(const Call& call, ServerState& state) {
    Reply reply = setList("metadatasetvalue", "metadatasetvalues");
    FileNode* node = item(call, state);
    if (!node) {
        reply.meta.push_back({{"result", "0"}, {"message", "Path not found"}, {"total", "0"}});
        return reply;
    }
    // Goes through the server's sets rather than the item's map, so records come in the server's
    // order, and an attached id the server has no set for is left out.
    for (const auto& set : state.remote.metadataSets) {
        auto it = node->notes.metadata.find(set.id);
        if (it != node->notes.metadata.end()) reply.records.push_back(setFields(set, &it->second));
    }
    reply.meta.push_back({{"result", "1"}, {"total", std::to_string(reply.records.size())}});
    return reply;
}

Reply addSet(const Call& call, ServerState& state) {
    static const std::string type = "addsettofileobject";
    FileNode* node = item(call, state);
    if (!node) return Reply::command(type, "0", "Path not found");
    if (!mayWrite(call.user, call.param("fullpath"))) return Reply::command(type, "0", "Access denied");
    const MetadataSet* set = state.remote.findSet(call.param("setid"));
    if (!set) return Reply::command(type, "0", "Unknown metadata set: " + call.param("setid"));
    if (node->notes.metadata.count(set->id))
        return Reply::command(type, "0", "Metadata set is already attached");
    // The subscript creates an empty value map under the id. The key's presence alone marks the
    // set as attached; until values are saved, setFields reports each one as empty.
    node->notes.metadata[set->id];
    return Reply::command(type, "1", "Metadata set added");
}

Reply removeSet(const Call& call, ServerState& state) {
    static const std::string type = "removesetfromfileobject";
    FileNode* node = item(call, state);
    if (!node) return Reply::command(type, "0", "Path not found");
    if (!mayWrite(call.user, call.param("fullpath"))) return Reply::command(type, "0", "Access denied");
    const std::string id = call.param("setid");
    if (!node->notes.metadata.count(id))
        return Reply::command(type, "0", "Metadata set is not attached: " + id);
    // Attachment is checked first, by id alone, so an id the server has no set for can still be
    // detached; the writable check applies only when the set is found.
    const MetadataSet* set = state.remote.findSet(id);
    if (set && !set->writable) return Reply::command(type, "0", "Metadata set cannot be removed");
    // The stored values go with the key, so attaching the set again starts with empty ones.
    node->notes.metadata.erase(id);
    return Reply::command(type, "1", "Metadata set removed");
}

// Returns the reason a value is refused, or "" when it is accepted. An empty value is settled
// first, by `required` alone, so an optional check box, date or choice can be cleared without
// failing its type check. Data types other than the three tested here take any text.
std::string badValue(const MetadataAttribute& a, const std::string& value) {
    if (value.empty()) return a.required ? a.name + " is required" : "";
    if (a.dataType == "4" && value != "true" && value != "false") return a.name + ": not a check box value";
    std::int64_t when = 0;
    if (a.dataType == "5" && !parseServerTime(value, when)) return a.name + ": not a date";
    if (a.dataType == "6" &&
        std::find(a.predefinedValues.begin(), a.predefinedValues.end(), value) == a.predefinedValues.end())
        return a.name + ": not one of the choices";
    return "";
}

Reply saveValues(const Call& call, ServerState& state) {
    static const std::string type = "saveattributevalues";
    FileNode* node = item(call, state);
    if (!node) return Reply::command(type, "0", "Path not found");
    if (!mayWrite(call.user, call.param("fullpath"))) return Reply::command(type, "0", "Access denied");
    const MetadataSet* set = state.remote.findSet(call.param("setid"));
    // An unknown set id ends up at end() just like a set that is not attached, so one check covers
    // both, and `set` is known to be non-null in the lines after it.
    auto attached = set ? node->notes.metadata.find(set->id) : node->notes.metadata.end();
    if (attached == node->notes.metadata.end())
        return Reply::command(type, "0", "Metadata set is not attached: " + call.param("setid"));
    if (!set->writable) return Reply::command(type, "0", "Metadata set is read-only");
    // Compared as text, so for a set of three attributes "3" matches but "03" does not.
    if (call.param("attributes_total") != std::to_string(set->attributes.size()))
        return Reply::command(type, "0", "attributes_total does not match the set");
    // Work is done on a copy: a refusal at a later attribute leaves the stored values untouched,
    // and attributes the request does not mention keep their earlier values.
    std::map<std::string, std::string> values = attached->second;
    // Reads attribute0_, attribute1_ and so on until a number has no "attributeid", so numbering
    // must start at 0 and have no gaps. The order need not be that of the set, since each
    // attribute is looked up by its id; if an id is sent twice, the later value wins.
    for (size_t i = 0;; ++i) {
        const std::string p = "attribute" + std::to_string(i) + "_";
        if (!call.has(p + "attributeid")) break;
        const std::string id = call.param(p + "attributeid");
        auto a = std::find_if(set->attributes.begin(), set->attributes.end(),
                              [&](const MetadataAttribute& x) { return x.id == id; });
        if (a == set->attributes.end()) return Reply::command(type, "0", "Unknown attribute: " + id);
        const std::string value = call.param(p + "value");
        const std::string why = badValue(*a, value);
        if (!why.empty()) return Reply::command(type, "0", why);
        values[id] = value;
    }
    // Reached only when every value read has passed, so a save takes effect as a whole or not at
    // all.
    attached->second = values;
    return Reply::command(type, "1", "Values saved");
}

}  // namespace

// Every handler here decides by call.user, so each route is registered with Access::Session. The
// two that only read are POST requests as well.
void registerMetadataEndpoints(Router& router) {
    router.add("POST", "/core/getavailablemetadatasets", Access::Session, availableSets);
    router.add("POST", "/core/getmetadatavalues", Access::Session, associatedSets);
    router.add("POST", "/core/addsettofileobject", Access::Session, addSet);
    router.add("POST", "/core/removesetfromfileobject", Access::Session, removeSet);
    router.add("POST", "/core/saveattributevalues", Access::Session, saveValues);
}

}  // namespace testserver
