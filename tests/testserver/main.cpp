// dunmere-testserver: a local stand-in for the Nimbrel server's HTTP(S) API, for tests and demos.
//
//   dunmere-testserver [--port N] [--control-port N] [--state-dir DIR] [--https]
//                      [--cert-host NAME] [--tls-max 1.2|1.3] [--user NAME:PASSWORD]... [--help]
//
// It listens on 127.0.0.1 only: the API on --port (0, the default, picks a free port) and the
// control API for tests on --control-port (plain http; see ControlEndpoints.cpp). Once both
// listen it prints, each on its own line, "STATE <dir>", "CONTROL <port>" and, last, "PORT <port>".
// With --https it makes a CA and a server certificate for "localhost" (or --cert-host) and
// 127.0.0.1 at start, writes the CA to <state-dir>/ca.pem, and speaks TLS on the API port.
// Every API request is logged to <state-dir>/requests.log (see RequestLog.h). SIGTERM or SIGINT
// stops it.
//
// Source layout: Router (request glue, scripted failures, sessions), ServerState (users,
// sessions, status, remote-management commands, FileTree, failure scripts), Endpoints.cpp (the
// list of endpoint groups) and endpoints/*.cpp (one file per group).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include <openssl/ssl.h>

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/TemporaryFile.h>

#include "Endpoints.h"
#include "RequestLog.h"
#include "Router.h"
#include "ServerState.h"
#include "TestCertificates.h"

namespace {

const char* const kUsage =
    "usage: dunmere-testserver [options]\n"
    "\n"
    "A local stand-in for the server's HTTP(S) API on 127.0.0.1, for tests and demos.\n"
    "\n"
    "  --port N               API port (default 0: any free port)\n"
    "  --control-port N       control API port, plain http (default 0: any free port)\n"
    "  --state-dir DIR        folder for the CA, certificates and request log\n"
    "                         (default: a new folder under $TMPDIR)\n"
    "  --https                speak TLS on the API port with a certificate from a CA made now;\n"
    "                         clients trust <state-dir>/ca.pem\n"
    "  --cert-host NAME       host name in the server certificate (default localhost)\n"
    "  --tls-max 1.2|1.3      newest TLS version offered (default 1.3)\n"
    "  --user NAME:PASSWORD   add a user (repeatable); more through the control API\n"
    "  --help                 this text\n"
    "\n"
    "Once listening it prints \"STATE <dir>\", \"CONTROL <port>\" and \"PORT <port>\".\n"
    "Stop it with SIGTERM or Ctrl-C. Example:\n"
    "  dunmere-testserver --https --user alice:secret\n"
    "  curl --cacert <dir>/ca.pem https://localhost:<port>/core/getsystemstatus\n"
    "Control API (see tests/testserver/ControlEndpoints.cpp), e.g.:\n"
    "  curl -d name=bob -d password=pw http://127.0.0.1:<control>/_test/users\n";

struct Options {
    int port = 0;
    int controlPort = 0;
    std::string stateDir;
    bool https = false;
    std::string certHost = "localhost";
    std::string tlsMax = "1.3";
    std::vector<std::pair<std::string, std::string>> users;
};

[[noreturn]] void usageError(const std::string& why) {
    std::cerr << "dunmere-testserver: " << why << "\n\n" << kUsage;
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--port") {
            o.port = std::atoi(value().c_str());
        } else if (a == "--control-port") {
            o.controlPort = std::atoi(value().c_str());
        } else if (a == "--state-dir") {
            o.stateDir = value();
        } else if (a == "--https") {
            o.https = true;
        } else if (a == "--cert-host") {
            o.certHost = value();
        } else if (a == "--tls-max") {
            o.tlsMax = value();
            if (o.tlsMax != "1.2" && o.tlsMax != "1.3") usageError("--tls-max takes 1.2 or 1.3");
        } else if (a == "--user") {
            std::string v = value();
            auto colon = v.find(':');
            if (colon == std::string::npos || colon == 0) usageError("--user takes NAME:PASSWORD");
            o.users.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else {
            usageError("unknown argument " + a);
        }
    }
    return o;
}

void onTlsInfo(const SSL* ssl, int where, int) {
    if (where & SSL_CB_HANDSHAKE_DONE) testserver::noteTlsGroup(SSL_get_negotiated_group(const_cast<SSL*>(ssl)));
}

Poco::Net::Context::Ptr serverContext(const Options& o) {
    Poco::Net::initializeSSL();
    auto files = testserver::makeTestCertificates(o.stateDir, o.certHost);
    Poco::Net::Context::Params params;
    params.privateKeyFile = files.serverKey;
    params.certificateFile = files.serverCert;
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.loadDefaultCAs = false;
    params.cipherList = "HIGH:!aNULL:!eNULL:!MD5";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    if (o.tlsMax == "1.2") context->disableProtocols(Poco::Net::Context::PROTO_TLSV1_3);
    SSL_CTX_set_info_callback(context->sslContext(), onTlsInfo);
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);

    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        if (o.stateDir.empty()) o.stateDir = Poco::TemporaryFile::tempName();
        Poco::File(o.stateDir).createDirectories();

        auto state = std::make_shared<testserver::ServerState>();
        state->transfers.setFolder(o.stateDir + "/data");
        for (const auto& [name, password] : o.users) {
            testserver::User u;
            u.name = name;
            u.password = password;
            state->addUser(u);
        }
        auto api = std::make_shared<testserver::Router>();
        testserver::registerApiEndpoints(*api);
        auto control = std::make_shared<testserver::Router>();
        testserver::registerControlEndpoints(*control);
        auto log = std::make_shared<testserver::RequestLog>(o.stateDir);

        Poco::Net::SocketAddress apiAddress("127.0.0.1", static_cast<Poco::UInt16>(o.port));
        std::unique_ptr<Poco::Net::ServerSocket> apiSocket;
        if (o.https)
            apiSocket = std::make_unique<Poco::Net::SecureServerSocket>(apiAddress, 64, serverContext(o));
        else
            apiSocket = std::make_unique<Poco::Net::ServerSocket>(apiAddress, 64);
        Poco::Net::ServerSocket controlSocket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(o.controlPort)), 16);

        auto params = [] {
            Poco::AutoPtr<Poco::Net::HTTPServerParams> p = new Poco::Net::HTTPServerParams;
            p->setMaxThreads(32);
            p->setMaxQueued(128);
            p->setTimeout(Poco::Timespan(30, 0));
            return p;
        };
        Poco::Net::HTTPServer apiServer(new testserver::ApiHandlerFactory(state, api, log), *apiSocket,
                                        params());
        Poco::Net::HTTPServer controlServer(new testserver::ApiHandlerFactory(state, control, nullptr),
                                            controlSocket, params());
        apiServer.start();
        controlServer.start();
        std::cout << "STATE " << o.stateDir << "\n"
                  << "CONTROL " << controlSocket.address().port() << "\n"
                  << "PORT " << apiSocket->address().port() << std::endl;

        int sig = 0;
        sigwait(&sigs, &sig);
        // Nothing is left to save (the request log is written before each reply), and an
        // orderly teardown of the HTTP servers and their thread pools takes seconds: every test
        // would pay for it. Leave at once.
        std::cout.flush();
        std::_Exit(0);
    } catch (const Poco::Exception& e) {
        std::cerr << "dunmere-testserver: " << e.displayText() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "dunmere-testserver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
