// User-visible error texts the connector leaves in its last error.
//
// They are rendered exactly as the core library's error codes render ("TDNX-" + code + "-" +
// message), so the user sees the same text whichever layer reported the failure. The connector
// sits below the core library and cannot use its error classes; the two codes it needs are
// repeated here.
#pragma once

namespace Nimbrel::ConnectorErrors {

// Code 50030: a request that could not (or must not) reach the server.
inline constexpr const char* kCannotConnectToServer = "TDNX-50030-Unable to connect to Server";

// Code 50201: the server's certificate failed verification, or the TLS handshake failed.
inline constexpr const char* kBadSslCertificate = "TDNX-50201-Invalid SSL Certificate on Server";

}  // namespace Nimbrel::ConnectorErrors
