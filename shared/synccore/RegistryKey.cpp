#include "synccore/RegistryKey.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "platform/Autostart.h"
#include "platform/Registry.h"

namespace {

// A name beside `path` for a file kept aside: "<file>.bad", or "<file>.bad.N" when that is taken
// already by one kept earlier, which must not be overwritten either. "" when none is free.
std::string freeAsideName(const std::string& path) {
    struct stat st;
    for (int n = 0; n < 1000; ++n) {
        std::string name = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return std::string();
}

// Loads the key file for an update. A file that was read but cannot be parsed is moved aside to
// "<file>.bad" rather than overwritten, and the key starts empty. A file that cannot be read at
// all (no permission, no descriptor left, an I/O error) is not damaged: the update fails and the
// file stays as it is, or every other value in it would be lost.
bool loadForUpdate(Platform::RegistryFile& key) {
    std::string error;
    switch (key.read(&error)) {
        case Platform::RegistryFile::LoadResult::loaded:
        case Platform::RegistryFile::LoadResult::missing:
            return true;
        case Platform::RegistryFile::LoadResult::unreadable:
            Poco::Logger::root().error("RegistryKey: " + error + "; the key is left as it is");
            return false;
        case Platform::RegistryFile::LoadResult::unparsable:
            break;
    }
    const std::string aside = freeAsideName(key.path());
    if (aside.empty() || std::rename(key.path().c_str(), aside.c_str()) != 0) {
        Poco::Logger::root().error("RegistryKey: " + error + "; cannot move it aside");
        return false;
    }
    Poco::Logger::root().error("RegistryKey: " + error + "; kept as " + aside);
    return true;
}

}  // namespace

RegistryKey::RegistryKey(unsigned kind, const std::string& applicationName, const std::string& companyName)
    : kind_(kind) {
    switch (kind) {
        case CurrentUser:
        case LocalMachine: {
            if (applicationName.empty()) {
                ok_ = false;
                return;
            }
            std::string keyPath =
                "Software\\" + (companyName.empty() ? "" : companyName + "\\") + applicationName;
            file_ = kind == CurrentUser ? Platform::userKeyFile(keyPath) : Platform::machineKeyFile(keyPath);
            if (kind == CurrentUser) {
                Platform::RegistryFile key(file_);
                if (!key.exists()) ok_ = loadForUpdate(key) && key.save();
            }
            return;
        }
        case CurrentUserRun:
        case LocalMachineRun:
            return;
        default:
            ok_ = false;
            return;
    }
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::readString(const std::string& name, std::string& out, const std::string& defaultValue) {
    out = defaultValue;
    if (!ok_) return false;
    std::string text;
    switch (kind_) {
        case CurrentUserRun:
            if (!Platform::readAutostart(name, text)) return false;
            break;
        case LocalMachineRun:
            if (!Platform::readAutostartFile(Platform::machineAutostartFile(name), text)) return false;
            break;
        default: {
            Platform::RegistryFile key(file_);
            if (!key.load()) return false;
            const Platform::RegistryValue* value = key.find(name);
            if (!value) return false;
            text = value->data;
        }
    }
    out = text;
    return true;
}

void RegistryKey::writeString(const std::string& name, const std::string& text) {
    if (!writable()) return;
    if (kind_ == CurrentUserRun) {
        std::string error;
        if (!Platform::setAutostart(name, text, &error))
            Poco::Logger::root().error("RegistryKey::writeString: " + error);
        return;
    }
    Platform::RegistryFile key(file_);
    if (!loadForUpdate(key)) return;
    key.setString(name, text);
    std::string error;
    if (!key.save(&error)) Poco::Logger::root().error("RegistryKey::writeString: " + error);
}

void RegistryKey::deleteValue(const std::string& name) {
    if (!writable()) return;
    if (kind_ == CurrentUserRun) {
        Platform::removeAutostart(name);
        return;
    }
    Platform::RegistryFile key(file_);
    if (!key.load() || !key.remove(name)) return;
    std::string error;
    if (!key.save(&error)) Poco::Logger::root().error("RegistryKey::deleteValue: " + error);
}
