/*
 * Settings travel through here as a VariantRow: a path is chosen, the file is parsed into a row,
 * the typed readers take single values out, and the row goes back to disk as XML. For an update,
 * readSettingsForUpdate comes first and its result decides whether writeSettingsFile may follow.
 * The proxy password is sealed on the way out and opened by a separate call, both under the same
 * key name and with the data folder the caller passes.
 */
#include "dunmere/engine/runner/SettingsFile.h"

#include <Poco/Logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dunmere/engine/db/DataFolder.h"
#include "dunmere/engine/runner/Branding.h"
#include "dunmere/engine/runner/CredentialCipher.h"
#include "platform/Folders.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::Variant;
using Brisel::Data::VariantRow;

const char* const kClientConfigFileName = "syncclientconfig.xml";

namespace {

const char* const kProxyPasswordKey = "httpproxypassword";

// Tries "<path>.bad", then ".bad.1" up to ".bad.999", and gives an empty text when none of them is
// known to be free.
std::string freeAsideName(const std::string& path) {
    struct stat st;
    for (int n = 0; n < 1000; ++n) {
        std::string name = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        // lstat counts a dangling link as taken. Only ENOENT shows that a name is free; after
        // another error, such as a denied search, the next name is tried.
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return std::string();
}

// The entry of the key when it holds a value of `kind`; null (after a warning) for another kind.
const Variant* entryOfKind(const VariantRow& row, const std::string& key, int kind) {
    if (!row.exists(key)) return nullptr;
    const Variant& value = row.valueOf(key);
    if (value.isNull()) return nullptr;
    // Kinds must match exactly, without conversion: a KIND_INT64 value read through readInt counts
    // as absent.
    if (value.kind() != kind) {
        Poco::Logger::root().warning("Settings: \"" + key +
                                     "\" holds a value of another kind than expected; using its default");
        return nullptr;
    }
    return &value;
}

}  // namespace

// The first check that fails supplies the text, and an empty text is the "yes" that
// isTrustedProgramFile tests for. stat follows links, so a link is judged by the file it leads to.
std::string untrustedProgramFileReason(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        return error == ENOENT ? path + " does not exist"
                               : path + " cannot be examined: " + std::strerror(error);
    }
    if (!S_ISREG(st.st_mode)) return path + " is not a plain file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return path + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); it must be yours or root's";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // Four octal digits and the closing null fit the buffer. Mode 0664 is reported as "its
        // group"; 0666 as "other users", since that bit is asked first.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + " may be changed by " + ((st.st_mode & S_IWOTH) ? "other users" : "its group") +
               " (mode " + mode + "), so it is ignored; make it yours alone: chmod go-w " + path;
    }
    return std::string();
}

bool isTrustedProgramFile(const std::string& path) { return untrustedProgramFileReason(path).empty(); }

std::string findClientConfigFile(const std::string& programFolder) {
    const std::string candidate = Brisel::Util::withTrailingSeparator(programFolder) + kClientConfigFileName;
    if (!programFolder.empty() && isTrustedProgramFile(candidate)) {
        // A trial read: the row is dropped and only the path is returned. A file here that does
        // not parse makes the per-user path the answer.
        VariantRow row;
        if (row.readXmlFile(candidate)) return candidate;
    }
    return Brisel::Util::withTrailingSeparator(Platform::configHome()) + productName +
           (productName == "Nimbrel" ? "Ostrel" : "") + "/" + kClientConfigFileName;
}

SettingsRead readSettingsForUpdate(const std::string& path, VariantRow& row, std::string* why) {
    // Starts as the state that forbids writing, so a failed read that sets no state leaves the
    // file alone.
    VariantRow::FileState state = VariantRow::FileState::unreadable;
    if (row.readXmlFile(path, &state)) return SettingsRead::loaded;
    switch (state) {
        case VariantRow::FileState::loaded:
            return SettingsRead::loaded;
        case VariantRow::FileState::missing:
            if (why) *why = path + " does not exist";
            return SettingsRead::missing;
        case VariantRow::FileState::unreadable:
            if (why) *why = path + " cannot be read; it is left as it is";
            return SettingsRead::unreadable;
        case VariantRow::FileState::unparsable:
            break;
    }
    const std::string aside = freeAsideName(path);
    // The rename keeps the old contents and frees the path for a new file. If it fails, the result
    // is unreadable, so the caller does not write over the only copy.
    if (aside.empty() || std::rename(path.c_str(), aside.c_str()) != 0) {
        if (why) *why = path + " does not parse and cannot be moved aside; it is left as it is";
        return SettingsRead::unreadable;
    }
    if (why) *why = path + " does not parse; kept as " + aside;
    return SettingsRead::setAside;
}

// The row is taken by value: sealing changes this copy, and the caller's row keeps the plain
// password.
bool writeSettingsFile(const std::string& path, VariantRow row, const std::string& dataFolder) {
    if (row.exists(kProxyPasswordKey)) {
        Variant& password = row[kProxyPasswordKey];
        if (!password.isNull() && password.kind() == Variant::KIND_STRING) {
            const std::string text = password.getString();
            // A value that already carries the four-character prefix is written unchanged, so
            // reading and writing back does not seal it twice. An empty password stays empty.
            if (!text.empty() && text.compare(0, 4, kStoredSecretPrefix) != 0)
                password = Variant(sealSettingsSecret(text, kProxyPasswordKey, dataFolder));
        }
    }
    const std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0) {
        const std::string folder = path.substr(0, cut);
        struct stat st;
        // Only a folder that does not exist is made; an existing one is not prepared again. Other
        // stat errors are left for the write to report. A bare file name, or a file directly under
        // "/", skips this step.
        if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT && !preparePrivateFolder(folder))
            return false;
    }
    try {
        return row.writeXmlFile(path);
    } catch (...) {
        return false;
    }
}

std::string proxyPasswordFromFile(const std::string& stored, const std::string& dataFolder) {
    return openSettingsSecret(stored, kProxyPasswordKey, dataFolder);
}

bool readText(const VariantRow& row, const std::string& key, std::string& out, bool emptyCounts) {
    const Variant* value = entryOfKind(row, key, Variant::KIND_STRING);
    if (!value) return false;
    // Held in a local first, so a refused empty text leaves `out` untouched.
    std::string text = value->getString();
    if (text.empty() && !emptyCounts) return false;
    out = std::move(text);
    return true;
}

bool readBool(const VariantRow& row, const std::string& key, bool& out) {
    const Variant* value = entryOfKind(row, key, Variant::KIND_BOOL);
    if (!value) return false;
    out = value->getBool();
    return true;
}

bool readInt(const VariantRow& row, const std::string& key, int& out) {
    const Variant* value = entryOfKind(row, key, Variant::KIND_INT);
    if (!value) return false;
    out = value->getInt();
    return true;
}

bool readInt64(const VariantRow& row, const std::string& key, std::int64_t& out) {
    const Variant* value = entryOfKind(row, key, Variant::KIND_INT64);
    if (!value) return false;
    out = value->getInt64();
    return true;
}

}  // namespace Sync
}  // namespace Brisel
