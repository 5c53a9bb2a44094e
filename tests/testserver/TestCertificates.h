// Certificates for a test run: a CA made afresh at start and a server certificate it signs.
#pragma once

#include <string>

namespace testserver {

struct CertificateFiles {
    std::string caCert;      // the CA certificate (PEM): what clients trust
    std::string serverCert;  // server certificate (PEM)
    std::string serverKey;   // its private key (PEM, unencrypted, mode 0600)
};

// Makes a CA and a server certificate for `hostName` (subject name and DNS name) and the IP
// address 127.0.0.1, valid from an hour ago for 30 days, with EC P-256 keys and SHA-256
// signatures, and writes them into `folder` as ca.pem, server-cert.pem and server-key.pem.
// Throws std::runtime_error when OpenSSL fails.
CertificateFiles makeTestCertificates(const std::string& folder, const std::string& hostName);

}  // namespace testserver
