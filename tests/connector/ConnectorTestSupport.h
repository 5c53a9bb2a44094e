// Helpers for the connector's tests: configuration records for a test server, and trusting the
// server's test CA.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "connector/MwConnector.h"
#include "support/TestSupport.h"

namespace dunmere::test {

// The settings record of an account on `server`: "url" and "profile", plus `extra` (which may
// override both).
Nimbrel::SAXRecordList accountRecords(const TestServer& server, const std::string& profile,
                                      const std::map<std::string, std::string>& extra = {});

// A connector for those records, with the user agent "Ostrel".
std::unique_ptr<Nimbrel::MwConnector> makeConnector(const Nimbrel::SAXRecordList& records);

// Sets up the client TLS context to trust `caPem` (copied as "clientca.pem" into a folder of its
// own) with the given "ssllevel" and "sslverify".
void initTlsTrusting(const std::string& caPem, const std::string& sslLevel = "CLIENT_USE",
                     const std::string& sslVerify = "VERIFY_STRICT");
// The same without any "clientca.pem": only the system CA store is trusted.
void initTlsWithoutClientCa(const std::string& sslLevel = "CLIENT_USE",
                            const std::string& sslVerify = "VERIFY_STRICT");

// A signed-in connector of the user "alice" (password "secret") on `server`; the user is added.
std::unique_ptr<Nimbrel::MwConnector> signedInConnector(TestServer& server,
                                                        const std::map<std::string, std::string>& extra = {});

}  // namespace dunmere::test
