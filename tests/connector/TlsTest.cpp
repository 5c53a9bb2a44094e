// TLS: a verified server is reached; a server whose certificate does not verify (unknown CA,
// another CA, wrong host name) is refused before any request is sent; verification can only be
// switched off explicitly, with a warning; old protocol versions and weak ciphers are never
// offered. Later calls resume the session of the last connection to the same host and port, and
// a resumed session never stands in for verification: not for another host or port, not for
// another server on the same port, not after the trust settings changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include <openssl/ssl.h>

#include <Poco/Message.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "ConnectorTestSupport.h"
#include "connector/ConnectorErrors.h"
#include "connector/MwConnectorTls.h"

using namespace dunmere::test;
using Nimbrel::MwConnector;

namespace {

TestServer::Options https(std::vector<std::string> args = {}) {
    TestServer::Options o;
    o.https = true;
    o.args = std::move(args);
    return o;
}

std::unique_ptr<MwConnector> aliceOn(TestServer& server) {
    server.addUser("alice", "secret");
    return makeConnector(accountRecords(server, "alice", {{"password", "secret"}}));
}

// Signs in and expects the refusal of an unverifiable server: the bad-certificate error for the
// user, and nothing received by the server.
// `requestsBefore`: what the server had received before.
void expectRefused(TestServer& server, const std::string& what, std::size_t requestsBefore = 0) {
    auto c = aliceOn(server);
    EXPECT_FALSE(c->Authenticate(true)) << what;
    EXPECT_FALSE(c->isAuthenticated()) << what;
    EXPECT_EQ(c->takeLastError(), Nimbrel::ConnectorErrors::kBadSslCertificate) << what;
    EXPECT_FALSE(c->takeLastException().empty()) << what;
    EXPECT_EQ(server.requests().size(), requestsBefore) << what;
}

SSL_CTX* clientContext() { return Poco::Net::SSLManager::instance().defaultClientContext()->sslContext(); }

// What the server saw of TLS so far: requests on full handshakes and on resumed sessions, and the
// key exchange group of the last handshake.
struct TlsSeen {
    int full = -1;
    int resumed = -1;
    std::string group;
};
TlsSeen tlsSeen(TestServer& server) {
    std::istringstream in(server.control("/_test/tls", {}, true));
    TlsSeen seen;
    std::string key;
    while (in >> key) {
        if (key == "full") in >> seen.full;
        else if (key == "resumed") in >> seen.resumed;
        else if (key == "group") in >> seen.group;
    }
    return seen;
}

// Signs in on `url` as alice and asks for the status `calls` times; true when every call worked.
bool signInAndAsk(const TestServer& server, const std::string& url, int calls) {
    auto records = accountRecords(server, "alice", {{"password", "secret"}, {"url", url}});
    auto c = makeConnector(records);
    if (!c->Authenticate(true)) return false;
    for (int i = 0; i < calls; ++i) {
        Nimbrel::SAXRecordList status;
        if (!c->getServerStatus(status, true)) return false;
    }
    return true;
}

// Set in the environment of a process that runs one test alone.
const char* const kFreshProcess = "DUNMERE_TEST_FRESH_PROCESS";

// Runs this program again with only the current test and kFreshProcess set; its exit code, with
// what it printed in `output`.
int runThisTestAlone(std::string& output) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    Poco::Process::Env env;
    env[kFreshProcess] = "1";
    Poco::Pipe out;
    Poco::ProcessHandle child = Poco::Process::launch(
        "/proc/self/exe", {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        nullptr, &out, &out, env);
    Poco::PipeInputStream stream(out);
    Poco::StreamCopier::copyToString(stream, output);
    return child.wait();
}

}  // namespace

TEST(Tls, SignsInToAVerifiedServer) {
    TestServer server(https());
    initTlsTrusting(server.caFile());
    auto c = aliceOn(server);
    ASSERT_TRUE(c->Authenticate(true));
    Nimbrel::SAXRecordList status;
    EXPECT_TRUE(c->getServerStatus(status, true));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(Nimbrel::recordValue(status[0], "currentprofile"), "alice");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Tls, RefusesAServerWhoseCaIsNotTrusted) {
    TestServer server(https());
    LogCapture log;
    initTlsWithoutClientCa();
    expectRefused(server, "system CA store only");
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "Nimbrel::MwConnectorCertificateHandler::onInvalidCertificate"));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "TLS handshake with localhost failed"));
}

TEST(Tls, RefusesACertificateOfAnotherCa) {
    TestServer server(https());
    TestServer other(https());
    initTlsTrusting(other.caFile());
    expectRefused(server, "another test CA");
}

TEST(Tls, RefusesAWrongHostName) {
    TestServer server(https({"--cert-host", "wrong.invalid"}));
    initTlsTrusting(server.caFile());
    expectRefused(server, "certificate for another host");
}

TEST(Tls, EveryVerifySettingButVerifyNoneVerifies) {
    TestServer server(https());
    for (const char* verify : {"VERIFY_STRICT", "VERIFY_RELAXED", "", "verify_none", "garbage"}) {
        initTlsWithoutClientCa("CLIENT_USE", verify);
        expectRefused(server, verify);
    }
}

TEST(Tls, VerifyNoneIsExplicitAndWarns) {
    TestServer server(https({"--cert-host", "wrong.invalid"}));
    LogCapture log;
    initTlsWithoutClientCa("CLIENT_USE", "VERIFY_NONE");
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_WARNING, "server certificates are NOT verified"));
    auto c = aliceOn(server);
    EXPECT_TRUE(c->Authenticate(true));
}

TEST(Tls, OldestProtocolIsTls12AndCiphersAreStrong) {
    const std::pair<const char*, int> levels[] = {
        {"CLIENT_USE", TLS1_2_VERSION},         {"", TLS1_2_VERSION},
        {"TLSV1_CLIENT_USE", TLS1_2_VERSION},   {"TLSV1_1_CLIENT_USE", TLS1_2_VERSION},
        {"TLSV1_2_CLIENT_USE", TLS1_2_VERSION}, {"unknown", TLS1_2_VERSION},
        {"TLSV1_3_CLIENT_USE", TLS1_3_VERSION},
    };
    for (const auto& [level, minimum] : levels) {
        initTlsWithoutClientCa(level);
        EXPECT_EQ(SSL_CTX_get_min_proto_version(clientContext()), minimum) << level;
        EXPECT_EQ(SSL_CTX_get_max_proto_version(clientContext()), 0) << level;  // 0: the newest there is
    }
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(clientContext());
    ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
        for (const char* weak : {"RC4", "DES", "MD5", "NULL", "EXP", "ADH", "AECDH", "PSK", "SRP"})
            EXPECT_EQ(name.find(weak), std::string::npos) << name;
        EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, "-SHA") == 0) << name;
    }
}

TEST(Tls, ProtocolLevelDecidesWhichServersAreReached) {
    TestServer tls12(https({"--tls-max", "1.2"}));
    initTlsTrusting(tls12.caFile(), "CLIENT_USE");
    {
        auto c = aliceOn(tls12);
        EXPECT_TRUE(c->Authenticate(true));
    }
    initTlsTrusting(tls12.caFile(), "TLSV1_3_CLIENT_USE");
    {
        auto c = aliceOn(tls12);
        EXPECT_FALSE(c->Authenticate(true));
        EXPECT_EQ(c->takeLastError(), Nimbrel::ConnectorErrors::kBadSslCertificate);
    }
}

TEST(Tls, StatusAndRemoteManagementRefuseAnUnverifiedServerToo) {
    TestServer server(https());
    initTlsWithoutClientCa();
    MwConnector c(accountRecords(server, "alice"), false, "Ostrel", {Poco::Net::HTTPCookie("tsid", "x")});
    Nimbrel::SAXRecordList out{Nimbrel::makeSAXRecord({{"keep", "1"}})};
    EXPECT_FALSE(c.getServerStatus(out, true));
    EXPECT_EQ(c.takeLastError(), Nimbrel::ConnectorErrors::kBadSslCertificate);
    EXPECT_FALSE(c.fetchRmcCommands(out));
    EXPECT_EQ(c.takeLastError(), Nimbrel::ConnectorErrors::kBadSslCertificate);
    EXPECT_FALSE(c.getPluginLaunchList(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Nimbrel::recordValue(out[0], "keep"), "1");
    EXPECT_TRUE(server.requests().empty());
}

TEST(Tls, ADroppedConnectionIsNotReportedAsACertificateProblem) {
    TestServer server(https());
    initTlsTrusting(server.caFile());
    server.scriptFailure({"/core/loginguest", "drop"});
    auto c = aliceOn(server);
    EXPECT_FALSE(c->Authenticate(true));
    const std::string error = c->takeLastError();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, Nimbrel::ConnectorErrors::kBadSslCertificate);
}

TEST(Tls, NoPassphraseIsEverGiven) {
    Nimbrel::MwConnectorClientPrivateKeyResponseHandler handler;
    std::string passphrase = "preset";
    handler.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ(passphrase, "");
}

TEST(Tls, LaterCallsResumeTheSessionOfTheirServerWithTheFastKeyExchange) {
    for (const char* tlsMax : {"1.3", "1.2"}) {
        SCOPED_TRACE(tlsMax);
        TestServer server(https({"--tls-max", tlsMax}));
        server.addUser("alice", "secret");
        initTlsTrusting(server.caFile());
        ASSERT_TRUE(signInAndAsk(server, server.url(), 3));
        // A new connector too: the sessions belong to the process, not to one connector.
        ASSERT_TRUE(signInAndAsk(server, server.url(), 1));
        const TlsSeen seen = tlsSeen(server);
        EXPECT_EQ(seen.full, 1);
        EXPECT_EQ(seen.resumed, 5);
        EXPECT_EQ(seen.group, "X25519");
    }
}

TEST(Tls, ASessionIsOfferedOnlyToItsOwnHostAndPort) {
    TestServer server(https());  // its certificate names localhost and 127.0.0.1
    server.addUser("alice", "secret");
    initTlsTrusting(server.caFile());
    ASSERT_TRUE(signInAndAsk(server, server.url(), 1));
    const std::string otherHost = "https://127.0.0.1:" + std::to_string(server.port());
    ASSERT_TRUE(signInAndAsk(server, otherHost, 1));
    const TlsSeen seen = tlsSeen(server);
    EXPECT_EQ(seen.full, 2);  // one for each host name
    EXPECT_EQ(seen.resumed, 2);
}

TEST(Tls, AnotherServerOnTheSamePortMustVerify) {
    std::optional<TestServer> first(std::in_place, https());
    const int port = first->port();
    first->addUser("alice", "secret");
    initTlsTrusting(first->caFile());
    ASSERT_TRUE(signInAndAsk(*first, first->url(), 1));
    first.reset();

    // Same host and port, a certificate from a CA the client does not trust: the session of the
    // first server is offered, cannot be resumed, and the full handshake fails verification.
    TestServer second(https({"--port", std::to_string(port)}));
    ASSERT_EQ(second.port(), port);
    second.addUser("alice", "secret");
    LogCapture log;
    EXPECT_FALSE(signInAndAsk(second, second.url(), 0));
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "TLS handshake with localhost failed"));
    EXPECT_TRUE(second.requests().empty());
}

TEST(Tls, NewTrustSettingsForgetEverySession) {
    TestServer server(https());
    server.addUser("alice", "secret");
    initTlsTrusting(server.caFile());
    ASSERT_TRUE(signInAndAsk(server, server.url(), 1));
    const std::size_t before = server.requests().size();

    initTlsWithoutClientCa();  // the test CA is no longer trusted
    expectRefused(server, "after a verified session with the server", before);
}

// A program that never set up TLS must not fall back to a context of the library's own making,
// whose handling of a certificate that does not verify is not ours (it may even ask on the
// console): the connection is never made, the sign-in fails with the reason logged, and nothing
// reaches the server. TLS set-up belongs to the process, and other tests of this program set it
// up: the case runs in a fresh process of this program that runs it alone.
TEST(Tls, WithoutTlsSetUpNoHttpsConnectionIsMade) {
    if (!std::getenv(kFreshProcess)) {
        std::string output;
        const int rc = runThisTestAlone(output);
        EXPECT_EQ(rc, 0) << output;
        return;
    }
    TestServer server(https());
    LogCapture log;
    auto c = aliceOn(server);
    EXPECT_FALSE(c->Authenticate(true));
    EXPECT_FALSE(c->isAuthenticated());
    EXPECT_TRUE(log.contains(Poco::Message::PRIO_ERROR, "before TLS was set up"));
    EXPECT_EQ(server.requests().size(), 0u);
}
