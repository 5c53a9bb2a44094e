// Sealing the stored credentials: round trips, the salt binding, the installation key file, and
// that neither a database nor a settings file alone opens what was sealed.
#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "dunmere/engine/runner/CredentialCipher.h"
#include "support/TestSupport.h"

using namespace Brisel::Sync;
using namespace dunmere::test;

namespace {
// Gives the permission bits including set-uid, set-gid and sticky, or -1 when stat fails, so a
// missing file does not compare equal to 0600.
int mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
// The sealed text is base64, so the tests decode it to measure the raw bytes or change one of
// them.
std::string decodeBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::ostringstream out;
    out << decoder.rdbuf();
    return out.str();
}
std::string encodeBase64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Length 0 turns off Poco's line breaks, so a re-encoded text differs from the sealed one by
    // the changed byte and not by its layout.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // Closing writes the last group and its padding; without it the final bytes could be missing
    // from the result.
    encoder.close();
    return out.str();
}
const char* const kSalt = "7b1c9a62-3f0e-4d55-9a1c-0f8e2b7d6c41";
}  // namespace

TEST(RunnerCredentials, SealedTextOpensOnlyWithItsSaltAndKey) {
    TempDir data;
    // The last character takes two bytes in UTF-8, so the secret is 16 bytes long though it shows
    // 15 characters.
    const std::string secret = "Sup3r-Secret! \xc3\xa9";
    const std::string sealed = encryptString(secret, kSalt, data.path());
    ASSERT_FALSE(sealed.empty());
    // No key was set up beforehand: the first encryption creates the key file itself.
    EXPECT_EQ(mode(credentialKeyPath(data.path())), 0600);
    EXPECT_EQ(decryptString(sealed, kSalt, data.path()), secret);

    // Nonce, cipher text and tag: nothing of the plain text shows.
    const std::string bytes = decodeBase64(sealed);
    // Here 12 + 16 + 16 = 44 bytes; the cipher text is as long as the plain text, with no padding.
    EXPECT_EQ(bytes.size(), 12 + secret.size() + 16);
    EXPECT_EQ(bytes.find("Secret"), std::string::npos);
    EXPECT_EQ(sealed.find("Secret"), std::string::npos);

    // A fresh nonce each time.
    const std::string again = encryptString(secret, kSalt, data.path());
    EXPECT_NE(again, sealed);
    EXPECT_EQ(decryptString(again, kSalt, data.path()), secret);

    // A failed opening is reported as an empty string, be it a wrong salt, bad base64 or empty
    // input.
    EXPECT_EQ(decryptString(sealed, "another-salt", data.path()), "");
    EXPECT_EQ(decryptString("not base64 !!", kSalt, data.path()), "");
    EXPECT_EQ(decryptString("", kSalt, data.path()), "");

    // Another installation (another key file) cannot open it, and without a key file nothing
    // opens and nothing is created.
    TempDir other;
    EXPECT_EQ(decryptString(sealed, kSalt, other.path()), "");
    EXPECT_FALSE(fileExists(credentialKeyPath(other.path())));
    ::unlink(credentialKeyPath(data.path()).c_str());
    EXPECT_EQ(decryptString(sealed, kSalt, data.path()), "");
    EXPECT_FALSE(fileExists(credentialKeyPath(data.path())));
}

TEST(RunnerCredentials, TamperedTextDoesNotOpen) {
    TempDir data;
    const std::string sealed = encryptString("password", kSalt, data.path());
    std::string bytes = decodeBase64(sealed);
    // One place in each part: 0 lies in the nonce, 13 is the second byte of the cipher text, and
    // the last byte, 35 for this 8-byte password, belongs to the tag.
    for (size_t at : {size_t(0), size_t(13), bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] ^= 0x01;
        // The changed bytes are encoded properly again, so the refusal comes from the seal and not
        // from the base64 decoding.
        const std::string text = encodeBase64(changed);
        EXPECT_EQ(decryptString(text, kSalt, data.path()), "") << at;
    }
}

TEST(RunnerCredentials, KeyFileIsKeptAndRepaired) {
    TempDir data;
    ASSERT_TRUE(ensureCredentialKey(data.path()));
    const std::string key = readFile(credentialKeyPath(data.path()));
    EXPECT_EQ(key.size(), 32u);
    // A second call must leave an existing key alone, or everything sealed before it would be
    // lost.
    ASSERT_TRUE(ensureCredentialKey(data.path()));
    EXPECT_EQ(readFile(credentialKeyPath(data.path())), key);

    // A loose mode is tightened when the key is read.
    ::chmod(credentialKeyPath(data.path()).c_str(), 0644);
    const std::string sealed = encryptString("pw", kSalt, data.path());
    EXPECT_EQ(mode(credentialKeyPath(data.path())), 0600);
    EXPECT_EQ(decryptString(sealed, kSalt, data.path()), "pw");

    // A damaged key file is kept aside and replaced.
    writeFile(credentialKeyPath(data.path()), "short");
    // What was sealed with the old key stays closed from here on, as the replacement below is a
    // different key.
    EXPECT_EQ(decryptString(sealed, kSalt, data.path()), "");
    ASSERT_TRUE(ensureCredentialKey(data.path()));
    EXPECT_EQ(readFile(credentialKeyPath(data.path()) + ".bad"), "short");
    EXPECT_EQ(readFile(credentialKeyPath(data.path())).size(), 32u);
    EXPECT_NE(readFile(credentialKeyPath(data.path())), key);

    // A link in its place is not followed.
    TempDir elsewhere;
    ::unlink(credentialKeyPath(data.path()).c_str());
    // The target holds 32 bytes, the right size for a key, so the refusal below is due to the link
    // and not to the length.
    writeFile(elsewhere / "target", std::string(32, 'k'));
    ASSERT_EQ(::symlink((elsewhere / "target").c_str(), credentialKeyPath(data.path()).c_str()), 0);
    EXPECT_FALSE(ensureCredentialKey(data.path()));
    EXPECT_EQ(encryptString("pw", kSalt, data.path()), "");
}

TEST(RunnerCredentials, SettingsSecretForms) {
    TempDir data;
    const std::string stored = sealSettingsSecret("proxy-pw", "httpproxypassword", data.path());
    // The prefix marks a sealed value in the settings file.
    ASSERT_EQ(stored.compare(0, 4, "enc:"), 0);
    EXPECT_EQ(stored.find("proxy-pw"), std::string::npos);
    EXPECT_EQ(openSettingsSecret(stored, "httpproxypassword", data.path()), "proxy-pw");
    // A value without the prefix is taken as plain text and returned unchanged.
    EXPECT_EQ(openSettingsSecret("plain-pw", "httpproxypassword", data.path()), "plain-pw");
    EXPECT_EQ(sealSettingsSecret("", "httpproxypassword", data.path()), "");
    // With the prefix, a value that does not open gives an empty string, not its raw text.
    EXPECT_EQ(openSettingsSecret("enc:damaged", "httpproxypassword", data.path()), "");
}
