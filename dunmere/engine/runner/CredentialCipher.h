// Encryption of the credentials the engine keeps: the account's password or device code (CONFIG
// "ENC" with its "SALT") and the proxy password of the settings file ("enc:" + the same form).
//
// The key is derived from a random 256-bit secret of this installation, kept in the file
// "credential.key" (0600) in the data folder (0700), never in a database or settings file: a
// copy of "dunmere.db" or of the settings file alone does not give the secrets away. Each text is
// sealed with AES-256-GCM under a fresh random nonce; the stored form is Base64 of nonce,
// cipher text and tag. The salt is bound into the key, so a text only opens with the salt it was
// sealed with.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

// The key file's path in a data folder.
std::string credentialKeyPath(const std::string& dataFolder);

// Makes sure the data folder holds a usable key file, creating one when there is none. A key
// file of the wrong size is kept aside as ".bad" and replaced (what it sealed cannot be opened
// any more either way). False, logged, when no key can be had (for example a key file that is
// not a plain file of the process's user).
bool ensureCredentialKey(const std::string& dataFolder);

// The sealed form of `plain`, empty on any failure (logged). Creates the key file when missing.
std::string encryptString(const std::string& plain, const std::string& salt, const std::string& dataFolder);
// The plain text, empty on any failure: damaged text, another salt, no key file, another key.
std::string decryptString(const std::string& cipherText, const std::string& salt,
                          const std::string& dataFolder);

// The settings file's proxy password: stored as "enc:" + the sealed form; a plain value (one
// an administrator placed there) is still taken as it is.
extern const char* const kStoredSecretPrefix;
std::string sealSettingsSecret(const std::string& plain, const std::string& key,
                               const std::string& dataFolder);
std::string openSettingsSecret(const std::string& stored, const std::string& key,
                               const std::string& dataFolder);

}  // namespace Sync
}  // namespace Brisel
