// The client settings file "syncclientconfig.xml": where it is, reading it for an update without
// ever writing over a file that could not be read, writing it with its secret sealed, and typed
// reads that take a value of the wrong kind as absent.
#pragma once

#include <cstdint>
#include <string>

#include "synccore/VariantRow.h"

namespace Brisel {
namespace Sync {

extern const char* const kClientConfigFileName;  // "syncclientconfig.xml"

// The settings file the programs and the runner use. The file in `programFolder` (the program's
// own folder, where an administrator places it) is used when it reads and no other user can
// change it: owned by this user or root, and neither group nor others may write it. Otherwise
// the per-user file "<configHome>/<product name>[Ostrel]/syncclientconfig.xml" ("Ostrel" is
// added to the default product name "Nimbrel"), whether it exists or not.
std::string findClientConfigFile(const std::string& programFolder);

// Whether the file at `path` may be trusted as the program folder's settings file (see above).
bool isTrustedProgramFile(const std::string& path);
// Why it may not, for the user (names the file, the owner or the mode and what to do); empty when
// it may.
std::string untrustedProgramFileReason(const std::string& path);

enum class SettingsRead {
    loaded,
    missing,     // no file: start from an empty row
    setAside,    // the file did not parse and was kept as "<file>.bad" (or ".bad.N")
    unreadable,  // there but not readable now: it must not be written over
};

// Reads the file for an update into `row` (empty unless loaded). A file that does not parse is
// moved aside rather than overwritten; one that cannot be read is left alone. `why` (when
// given) says what happened, for the log.
SettingsRead readSettingsForUpdate(const std::string& path, Brisel::Data::VariantRow& row,
                                   std::string* why = nullptr);

// Writes the row atomically (0600), creating a missing folder (0700). A plain "httpproxypassword"
// is written sealed ("enc:..."), with the key of the data folder. False when not written.
bool writeSettingsFile(const std::string& path, Brisel::Data::VariantRow row, const std::string& dataFolder);

// The proxy password as the runner uses it: the plain text of a sealed or a plain value.
std::string proxyPasswordFromFile(const std::string& stored, const std::string& dataFolder);

// Typed reads. Each gives false and leaves `out` alone when the key is absent; a key holding a
// value of another kind is logged as a warning (root logger) and read as absent, so the caller's
// default applies. Text: with `emptyCounts` false an empty text is also left alone.
bool readText(const Brisel::Data::VariantRow& row, const std::string& key, std::string& out,
              bool emptyCounts);
bool readBool(const Brisel::Data::VariantRow& row, const std::string& key, bool& out);
bool readInt(const Brisel::Data::VariantRow& row, const std::string& key, int& out);
bool readInt64(const Brisel::Data::VariantRow& row, const std::string& key, std::int64_t& out);

}  // namespace Sync
}  // namespace Brisel
