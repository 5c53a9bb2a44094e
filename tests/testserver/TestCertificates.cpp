/*
 * Builds a throwaway certificate chain with OpenSSL and saves it as PEM files. A CA key signs its
 * own certificate, then signs a server certificate made with a second key. Each certificate gets
 * its names, key and extensions before it is signed, because the signature covers them all.
 * Helpers own the OpenSSL objects and turn failures they check into exceptions.
 */
#include "TestCertificates.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testserver {

namespace {

// One deleter with an overload per OpenSSL type, so Owned frees each object with its matching
// function even when fail() throws.
struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

[[noreturn]] void fail(const std::string& what) {
    // Takes the oldest entry of this thread's OpenSSL error queue.
    char buf[256] = "";
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("test certificates: " + what + ": " + buf);
}

Owned<EVP_PKEY> newKey() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context lets "hash" find the subject's public key and "keyid" the issuer's key
    // identifier, so both must be set beforehand.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    // The certificate stores its own copy, so ext is still freed here.
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("extension " + value);
}

// Leaves the issuer name, extensions and signature to the caller. The certificate takes its own
// reference to the key.
Owned<X509> newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    Owned<X509> cert(X509_new());
    if (!cert) fail("X509_new");
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Dunmere tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

// A null cert or key is left out of the file.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "w"));
    if (!bio) fail("open " + path);
    if (cert && PEM_write_bio_X509(bio.get(), cert) != 1) fail("write " + path);
    if (key && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("write " + path);
}

}  // namespace

CertificateFiles makeTestCertificates(const std::string& folder, const std::string& hostName) {
    // Serial numbers differ per run so that two test CAs never look alike to a verifier.
    long serial = static_cast<long>(std::time(nullptr) & 0x7fffffff) ^ static_cast<long>(::getpid());

    Owned<EVP_PKEY> caKey = newKey();
    Owned<X509> ca = newCertificate(caKey.get(), "Dunmere Test CA " + std::to_string(serial), serial);
    // Issuer equal to subject makes this the self-signed root.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be there before the server certificate's authority key identifier is built from it.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) fail("sign CA");

    Owned<EVP_PKEY> key = newKey();
    // Both certificates name the same issuer, so their serial numbers must differ.
    Owned<X509> cert = newCertificate(key.get(), hostName, serial + 1);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Clients match a host name against DNS entries and a literal address against IP entries, so
    // both are listed.
    addExtension(cert.get(), ca.get(), NID_subject_alt_name, "DNS:" + hostName + ",IP:127.0.0.1");
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) fail("sign server certificate");

    CertificateFiles files{folder + "/ca.pem", folder + "/server-cert.pem", folder + "/server-key.pem"};
    writePem(files.caCert, ca.get(), nullptr);
    writePem(files.serverCert, cert.get(), nullptr);
    // The mask applies as the file is created: 0666 without 077 gives 0600. It is process-wide, so
    // it covers just this write.
    mode_t old = ::umask(077);
    writePem(files.serverKey, nullptr, key.get());
    ::umask(old);
    return files;
}

}  // namespace testserver
