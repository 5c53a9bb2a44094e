/*
 * Builds connectors from settings records and prepares the TLS trust they use. signedInConnector
 * ties the steps together: user, CA for an https server, records, connector, sign-in. TLS is set
 * up through a static call rather than on a connector, so it comes before the sign-in.
 */
#include "ConnectorTestSupport.h"

#include <gtest/gtest.h>

namespace dunmere::test {

Nimbrel::SAXRecordList accountRecords(const TestServer& server, const std::string& profile,
                                      const std::map<std::string, std::string>& extra) {
    auto record = Nimbrel::makeSAXRecord({{"url", server.url()}, {"profile", profile}});
    for (const auto& [k, v] : extra) (*record)[k] = v;
    return {record};
}

std::unique_ptr<Nimbrel::MwConnector> makeConnector(const Nimbrel::SAXRecordList& records) {
    return std::make_unique<Nimbrel::MwConnector>(records, false, "Ostrel");
}

namespace {
// One folder serves the whole process, so each initTlsTrusting call rewrites the same
// "clientca.pem".
TempDir& tlsFolder() {
    static TempDir dir;
    return dir;
}
}  // namespace

void initTlsTrusting(const std::string& caPem, const std::string& sslLevel, const std::string& sslVerify) {
    writeFile(tlsFolder() / "clientca.pem", readFile(caPem));
    Nimbrel::MwConnector::initSSL(sslLevel, sslVerify, tlsFolder().path());
}

// Uses a folder apart from tlsFolder(), where an earlier test may have left a "clientca.pem".
void initTlsWithoutClientCa(const std::string& sslLevel, const std::string& sslVerify) {
    static TempDir empty;
    Nimbrel::MwConnector::initSSL(sslLevel, sslVerify, empty.path());
}

// emplace keeps a "password" already in `extra`. A failed sign-in marks the test failed, but the
// connector is still returned.
std::unique_ptr<Nimbrel::MwConnector> signedInConnector(TestServer& server,
                                                        const std::map<std::string, std::string>& extra) {
    server.addUser("alice", "secret");
    if (server.https()) initTlsTrusting(server.caFile());
    auto settings = extra;
    settings.emplace("password", "secret");
    auto c = makeConnector(accountRecords(server, "alice", settings));
    EXPECT_TRUE(c->Authenticate(true, true));
    return c;
}

}  // namespace dunmere::test
