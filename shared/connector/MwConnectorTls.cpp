// The process-wide client TLS context.
//
// Certificates are verified against the system's CA store plus the CA file "clientca.pem"
// installed beside the program, and the server's host name must match its certificate; TLS 1.2
// is the oldest version offered. The remote wipe and the configuration push that the server can
// order rest on this check. Verification can only be switched off by the explicit setting
// "sslverify" = "VERIFY_NONE", which is logged as a warning.
#include <unistd.h>

#include <openssl/ssl.h>

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Path.h>

#include "connector/MwConnector.h"
#include "connector/MwConnectorTls.h"
#include "connector/TlsSessionCache.h"
#include "platform/Folders.h"

namespace Nimbrel {

const char* const kTlsCipherList = "HIGH:!aNULL:!eNULL:!MD5:!RC4:!3DES:!DES:!EXP:!PSK:!SRP:!SHA1:@STRENGTH";
const char* const kTlsGroupList = "X25519:P-256:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192";

MwConnectorClientPrivateKeyResponseHandler::MwConnectorClientPrivateKeyResponseHandler()
    : Poco::Net::PrivateKeyPassphraseHandler(false) {}

MwConnectorClientPrivateKeyResponseHandler::~MwConnectorClientPrivateKeyResponseHandler() = default;

void MwConnectorClientPrivateKeyResponseHandler::onPrivateKeyRequested(const void*, std::string& passphrase) {
    // The client has no key of its own, so there is no passphrase to give; an encrypted key file
    // fails to load instead of being opened with a passphrase compiled into the program.
    passphrase.clear();
    Poco::Logger::root().error(
        "Nimbrel::MwConnectorClientPrivateKeyResponseHandler::onPrivateKeyRequested : no passphrase is configured");
}

MwConnectorCertificateHandler::MwConnectorCertificateHandler() : Poco::Net::InvalidCertificateHandler(false) {}

MwConnectorCertificateHandler::~MwConnectorCertificateHandler() = default;

void MwConnectorCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args) {
    args.setIgnoreError(false);
    Poco::Logger::root().error("Nimbrel::MwConnectorCertificateHandler::onInvalidCertificate : " +
                               args.errorMessage() + " (certificate of " + args.certificate().subjectName() +
                               ", issued by " + args.certificate().issuerName() + ", depth " +
                               std::to_string(args.errorDepth()) + ")");
}


TlsSettings tlsSettingsFor(const std::string& sslLevel, const std::string& sslVerify) {
    TlsSettings s;
    s.minimumProtocol = sslLevel == "TLSV1_3_CLIENT_USE" ? Poco::Net::Context::PROTO_TLSV1_3
                                                          : Poco::Net::Context::PROTO_TLSV1_2;
    s.verify = sslVerify != "VERIFY_NONE";
    return s;
}

void MwConnector::initSSL(const std::string& sslLevel, const std::string& sslVerify, const std::string& certFolder) {
    Poco::Logger& log = Poco::Logger::root();
    Poco::Net::initializeSSL();
    const TlsSettings tls = tlsSettingsFor(sslLevel, sslVerify);
    const std::string folder = certFolder.empty() ? Platform::executableFolder() : certFolder;

    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler =
        new MwConnectorClientPrivateKeyResponseHandler;
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler = new MwConnectorCertificateHandler;

    Poco::Net::Context::Params params;
    params.privateKeyFile = "";
    const std::string certFile = Poco::Path(folder, "clientcert.pem").toString();
    const std::string caFile = Poco::Path(folder, "clientca.pem").toString();
    if (Poco::File(certFile).exists()) params.certificateFile = certFile;
    if (Poco::File(caFile).exists())
        params.caLocation = caFile;
    else
        log.information("Nimbrel::MwConnector::initSSL : no " + caFile + ", using the system CA store alone");
    params.verificationMode = tls.verify ? Poco::Net::Context::VERIFY_STRICT : Poco::Net::Context::VERIFY_NONE;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.cipherList = kTlsCipherList;

    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(tls.minimumProtocol);
    // The library's own list puts X448 and the finite-field groups first, whose key exchange costs
    // both ends several times what X25519 does on every handshake; offer OpenSSL's usual order.
    if (SSL_CTX_set1_groups_list(context->sslContext(), kTlsGroupList) != 1)
        throw Poco::Net::SSLContextException("cannot set the key exchange groups");
    context->enableExtendedCertificateVerification(tls.verify);
    // Sessions are kept by TlsSessionCache, one per server, not in the context's own store, which
    // would keep every session of every connection until it expires.
    SSL_CTX_set_session_cache_mode(context->sslContext(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    if (!tls.verify)
        log.warning("Nimbrel::MwConnector::initSSL : \"sslverify\" is \"VERIFY_NONE\": server certificates "
                    "are NOT verified; any server can pose as the configured one");
    Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, context);
    TlsSessionCache::setClientContext(context);
    // Sessions verified under the old settings must not spare a connection the new ones.
    TlsSessionCache::clear();
}

}  // namespace Nimbrel
