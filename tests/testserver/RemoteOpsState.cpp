#include "RemoteOpsState.h"

namespace testserver {

RemoteOpsState::RemoteOpsState() {
    MetadataSet document{"1", "Document", "Facts about a document", "1", true, {}};
    document.attributes = {
        {"11", "Author", "Who wrote it", "1", false, false, "", "", {}},
        {"12", "Reviewed", "Checked by a second person", "4", false, false, "false", "", {}},
        {"13", "Due", "When it is due", "5", false, false, "", "", {}},
        {"14", "Colour", "Label colour", "6", false, false, "red", "", {"red", "green", "blue"}},
        {"15", "Tags", "Free tags", "7", false, false, "", "", {}},
    };
    MetadataSet retention{"2", "Retention", "Managed by the administrator", "2", false, {}};
    retention.attributes = {{"21", "Policy", "Retention policy", "1", false, false, "keep", "", {}}};
    MetadataSet project{"3", "Project", "Project data", "1", true, {}};
    project.attributes = {{"31", "Code", "Project code", "1", true, false, "", "", {}}};
    metadataSets = {document, retention, project};
}

Profile RemoteOpsState::profileOf(const std::string& user) const {
    auto it = profiles.find(user);
    if (it != profiles.end()) return it->second;
    return {user + "@example.test", user};
}

// The pointer goes into metadataSets itself, so it must not be kept across a change to that
// vector. An unknown id gives null.
const MetadataSet* RemoteOpsState::findSet(const std::string& id) const {
    for (const auto& s : metadataSets)
        if (s.id == id) return &s;
    return nullptr;
}

}  // namespace testserver
