// The handlers and settings behind MwConnector::initSSL.
#pragma once

#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

namespace Nimbrel {

// Ciphers offered to the server: strong suites only (no anonymous, null, export, RC4, DES,
// 3DES, MD5 or SHA-1 MAC suites). TLS 1.3 suites are OpenSSL's defaults, all strong.
extern const char* const kTlsCipherList;
// Key exchange groups offered, preferred first: X25519, the fastest, then the other curves and the
// finite-field groups (OpenSSL's default order).
extern const char* const kTlsGroupList;

// Answers passphrase requests for the (unused) client key with nothing.
class MwConnectorClientPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    MwConnectorClientPrivateKeyResponseHandler();
    ~MwConnectorClientPrivateKeyResponseHandler() override;
    void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;
};

// Logs why a server certificate failed verification and lets the handshake fail.
class MwConnectorCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
    MwConnectorCertificateHandler();
    ~MwConnectorCertificateHandler() override;
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& args) override;
};

// What the two settings "ssllevel" and "sslverify" select.
struct TlsSettings {
    Poco::Net::Context::Protocols minimumProtocol = Poco::Net::Context::PROTO_TLSV1_2;
    bool verify = true;
};
TlsSettings tlsSettingsFor(const std::string& sslLevel, const std::string& sslVerify);

// The folder of the running program (where "clientca.pem" is installed).
std::string programFolder();

}  // namespace Nimbrel
