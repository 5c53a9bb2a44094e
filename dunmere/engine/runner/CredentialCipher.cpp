/*
 * Keeps a random secret in a key file and uses it to seal and open short texts. Sealing and
 * opening both go through loadSecret, then deriveKey mixes the secret with the caller's salt into
 * the AES key. Only sealing and ensureCredentialKey may create the key file; opening never does,
 * since a new key could not open an old text. Failures come back as an empty string or false, not
 * as an exception raised here. The settings functions at the end add a prefix that tells a sealed
 * value from a plain one and use the setting's name as salt.
 */
#include "dunmere/engine/runner/CredentialCipher.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Logger.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/AtomicFile.h"

namespace Brisel {
namespace Sync {

const char* const kStoredSecretPrefix = "enc:";

namespace {

// Serves three ends that must agree: the exact size of the key file, the length of the HMAC-SHA256
// result checked in deriveKey, and the key length AES-256 takes. Changing it would make existing
// key files count as damaged.
constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Serializes loadSecret among the threads of this process, so that two of them do not move aside
// or create the key file at once. Between processes only the link step in createSecret decides who
// wins.
std::mutex& keyMutex() {
    static std::mutex m;
    return m;
}

Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

enum class KeyRead { ok, missing, damaged, refused };

KeyRead readSecret(const std::string& path, std::string& secret) {
    // Only ENOENT counts as missing. A symbolic link (refused by O_NOFOLLOW) or a lack of
    // permission gives refused, so that loadSecret does not answer an access problem with a new
    // key.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::refused;
    struct stat st;
    KeyRead result = KeyRead::ok;
    // Checked on the open descriptor rather than on the path, so the file that passes is the very
    // file read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        result = KeyRead::refused;
    } else if (st.st_size != static_cast<off_t>(kSecretSize)) {
        result = KeyRead::damaged;
    } else {
        if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        secret.assign(kSecretSize, '\0');
        std::size_t got = 0;
        // A read may deliver fewer bytes than asked for or be interrupted by a signal, so it goes
        // on until 32 bytes are in. An early end of file leaves got short, which counts as
        // damaged.
        while (got < kSecretSize) {
            const ssize_t n = ::read(fd, &secret[got], kSecretSize - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != kSecretSize) result = KeyRead::damaged;
    }
    ::close(fd);
    return result;
}

// A fresh secret, written to a temporary file and linked into place, so that the key file is
// either absent or whole, and a key file that appeared meanwhile is never replaced.
bool createSecret(const std::string& path) {
    std::string secret(kSecretSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&secret[0]), static_cast<int>(kSecretSize)) != 1)
        return false;
    // The temporary file lies beside the key file because a hard link cannot cross file systems.
    std::string temp = path + ".new-XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    bool ok =
        ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link fails when the target exists. EEXIST still counts as success: another
    // process made the key first, and the next round of loadSecret reads that one.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0) ok = errno == EEXIST;
    ::unlink(temp.c_str());
    if (ok) Platform::syncParentFolder(path);
    return ok;
}

// Tries ".bad", then ".bad.1" up to ".bad.999", so that an earlier damaged file is not
// overwritten. Empty when all are taken, or when lstat fails for a reason other than ENOENT;
// loadSecret then gives up.
std::string freeAsideName(const std::string& path) {
    struct stat st;
    for (int n = 0; n < 1000; ++n) {
        std::string name = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return std::string();
}

// The installation's secret; with `create`, a missing (or damaged) key file is made anew.
bool loadSecret(const std::string& dataFolder, bool create, std::string& secret) {
    std::lock_guard<std::mutex> lock(keyMutex());
    const std::string path = credentialKeyPath(dataFolder);
    // With no key file, the first round creates one and the second reads it back. The secret
    // handed out is thus what lies on disk, also when another process created it in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (readSecret(path, secret)) {
            case KeyRead::ok:
                return true;
            case KeyRead::refused:
                logger().error("The credential key file " + path +
                               " cannot be used (not a plain file of this user)");
                return false;
            case KeyRead::damaged: {
                if (!create) return false;
                const std::string aside = freeAsideName(path);
                if (aside.empty() || std::rename(path.c_str(), aside.c_str()) != 0) {
                    logger().error("The credential key file " + path +
                                   " is damaged and cannot be moved aside");
                    return false;
                }
                logger().error("The credential key file " + path + " is damaged; kept as " + aside);
                break;
            }
            case KeyRead::missing:
                if (!create) return false;
                break;
        }
        if (!createSecret(path)) {
            logger().error("Cannot create the credential key file " + path);
            return false;
        }
    }
    return false;
}

// The same secret and salt give the same key, so the key itself need not be stored. Another salt
// gives another key, with which the tag check in decryptString fails.
std::string deriveKey(const std::string& secret, const std::string& salt) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), out, &length) ||
        length != kSecretSize)
        return std::string();
    return std::string(reinterpret_cast<const char*>(out), length);
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string toBase64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Switches off the encoder's line breaks, so the sealed text stays on one line.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    encoder.close();
    return out.str();
}

bool fromBase64(const std::string& text, std::string& bytes) {
    try {
        std::istringstream in(text);
        Poco::Base64Decoder decoder(in);
        std::ostringstream out;
        out << decoder.rdbuf();
        bytes = out.str();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string credentialKeyPath(const std::string& dataFolder) { return dataFolder + "/credential.key"; }

bool ensureCredentialKey(const std::string& dataFolder) {
    std::string secret;
    return loadSecret(dataFolder, true, secret);
}

// A text of 6 bytes gives 12 nonce bytes, 6 cipher bytes and 16 tag bytes, 34 in all, or 48 Base64
// characters. The nonce must be new for each call: repeating one under the same key breaks GCM.
std::string encryptString(const std::string& plain, const std::string& salt, const std::string& dataFolder) {
    std::string secret;
    if (!loadSecret(dataFolder, true, secret)) return std::string();
    const std::string key = deriveKey(secret, salt);
    if (key.empty()) return std::string();
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&nonce[0]), static_cast<int>(kNonceSize)) != 1)
        return std::string();

    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string sealed(plain.size() + kTagSize, '\0');
    int length = 0;
    int total = 0;
    auto* out = reinterpret_cast<unsigned char*>(&sealed[0]);
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
        return std::string();
    total = length;
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &length) != 1) return std::string();
    total += length;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + total) != 1)
        return std::string();
    sealed.resize(static_cast<std::size_t>(total) + kTagSize);
    return toBase64(nonce + sealed);
}

std::string decryptString(const std::string& cipherText, const std::string& salt,
                          const std::string& dataFolder) {
    std::string bytes;
    // 28 bytes, nonce and tag around an empty body, is the least a sealed text can have. Without
    // this check the subtraction for bodySize would wrap around.
    if (cipherText.empty() || !fromBase64(cipherText, bytes) || bytes.size() < kNonceSize + kTagSize)
        return std::string();
    std::string secret;
    if (!loadSecret(dataFolder, false, secret)) return std::string();
    const std::string key = deriveKey(secret, salt);
    if (key.empty()) return std::string();

    const std::size_t bodySize = bytes.size() - kNonceSize - kTagSize;
    const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* body = nonce + kNonceSize;
    std::string tag = bytes.substr(kNonceSize + bodySize);
    std::string plain(bodySize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&plain[0]);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &length, body, static_cast<int>(bodySize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), &tag[0]) != 1)
        return std::string();
    int last = 0;
    // The tag is compared here. Until this succeeds the bytes in plain are unverified and must not
    // leave the function.
    if (EVP_DecryptFinal_ex(ctx.get(), out + length, &last) != 1) return std::string();
    plain.resize(static_cast<std::size_t>(length + last));
    return plain;
}

std::string sealSettingsSecret(const std::string& plain, const std::string& key,
                               const std::string& dataFolder) {
    // An empty value stays empty, without prefix, and needs no key file.
    if (plain.empty()) return plain;
    const std::string sealed = encryptString(plain, key, dataFolder);
    if (sealed.empty()) {
        // Never in clear: without a key the value is left out of the file.
        logger().error("Cannot encrypt \"" + key + "\"; it is not written to the settings file");
        return std::string();
    }
    return kStoredSecretPrefix + sealed;
}

std::string openSettingsSecret(const std::string& stored, const std::string& key,
                               const std::string& dataFolder) {
    const std::size_t prefix = std::strlen(kStoredSecretPrefix);
    // A value without the prefix, also an empty one or one shorter than it, is returned unchanged.
    // "enc:AbCd" passes "AbCd" on to decryptString.
    if (stored.compare(0, prefix, kStoredSecretPrefix) != 0) return stored;
    const std::string plain = decryptString(stored.substr(prefix), key, dataFolder);
    if (plain.empty())
        logger().warning("Cannot decrypt \"" + key + "\" of the settings file; it reads as empty");
    return plain;
}

}  // namespace Sync
}  // namespace Brisel
