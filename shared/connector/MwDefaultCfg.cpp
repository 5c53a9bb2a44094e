#include "connector/MwDefaultCfg.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

#include "platform/Folders.h"
#include "platform/Registry.h"

namespace Nimbrel {

std::string getCurrentUserName() { return Platform::currentUserName(); }

std::string getDocumentsFolder() { return Platform::userFolder(Platform::UserFolder::Documents); }

MwDefaultCfg::MwDefaultCfg() {
    Platform::RegistryFile key(Platform::machineDefaultsFile());
    if (!key.exists()) return;
    std::string error;
    if (!key.load(&error)) {
        // An administrator's broken file must not pass unnoticed; the program runs on without it.
        Poco::Logger::root().error("Nimbrel::MwDefaultCfg::MwDefaultCfg " + error);
        return;
    }
    for (const auto& value : key.values()) {
        if (!value.isText()) {
            Poco::Logger::root().warning("Nimbrel::MwDefaultCfg::MwDefaultCfg skipped \"" + value.name +
                                         "\": type \"" + value.type + "\" is not text");
            continue;
        }
        values.emplace(value.name, Platform::expandEnvironmentStrings(value.data));
    }
}

MwDefaultCfg::~MwDefaultCfg() = default;

std::string MwDefaultCfg::get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

std::string MwDefaultCfg::getExpanded(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : expandVariables(it->second);
}

void MwDefaultCfg::getKeys(std::vector<std::string>& names) const {
    for (const auto& entry : values) names.push_back(entry.first);
}

std::string MwDefaultCfg::expandVariables(const std::string& text) {
    // Poco::replace does not rescan what it inserted, so a user name holding "${USER}" stays as
    // it is; the second pass does see the first pass's result.
    std::string out = Poco::replace(text, std::string("${USER}"), getCurrentUserName());
    return Poco::replace(out, std::string("${HOME}"), getDocumentsFolder());
}

void MwDefaultCfg::expandVariables(std::string& out, const std::string& text) { out = expandVariables(text); }

}  // namespace Nimbrel
