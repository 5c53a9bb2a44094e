// Construction, the request frame and the helpers every call shares.
#include "connector/MwConnector.h"

#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/Net/FTPStreamFactory.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/core/demangle.hpp>
#include <mutex>
#include <sstream>
#include <typeinfo>

#include "connector/BriselXmlParser.h"
#include "connector/ConnectorErrors.h"
#include "connector/MwXmlHandler.h"
#include "connector/RequestCutOff.h"
#include "connector/SessionEnd.h"
#include "connector/TlsSessionCache.h"

namespace Nimbrel {

namespace {

// Shared by the whole process, since Poco's stream opener throws when the same URI scheme is
// registered a second time; the flag lets connectors constructed on several threads at once
// register only once.
std::once_flag g_factoriesRegistered;

}  // namespace

bool isLoopbackHost(const std::string& host) {
    if (Poco::icompare(host, "localhost") == 0) return true;
    // inet_pton, unlike the resolver's inet_aton, takes only the dotted quad of four decimal
    // numbers without leading zeros: "127.1" or "0x7f.0.0.1" would be looked up as names.
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    std::string v6 = host;
    // "[::1]" becomes "::1"; the size test leaves a bare "[]" as it is, which inet_pton then
    // rejects.
    if (v6.size() > 2 && v6.front() == '[' && v6.back() == ']') v6 = v6.substr(1, v6.size() - 2);
    in6_addr a6{};
    return inet_pton(AF_INET6, v6.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// typeid yields the run-time class only through a reference to the thrown object; an exception
// caught by value would show its static type.
std::string exceptionClassName(const std::exception& e) { return boost::core::demangle(typeid(e).name()); }

std::string stripCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks one character ahead, so only the CR directly before an LF goes: "a\r\r\nb" becomes
        // "a\rb". The bounds test keeps a CR at the very end of the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<Poco::Net::HTTPCookie> parseSsoCookies(const std::string& text) {
    std::vector<Poco::Net::HTTPCookie> result;
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(","));
    for (auto& piece : pieces) {
        boost::algorithm::trim(piece);
        std::vector<std::string> parts;
        boost::algorithm::split(parts, piece, boost::algorithm::is_any_of("="));
        // From "a=1, b = 2,c=x=y,d" only a and b survive: the third piece splits into three parts
        // and the last into one. An empty text gives a single empty piece, dropped here too, so
        // the result is an empty list.
        if (parts.size() != 2) continue;
        boost::algorithm::trim(parts[0]);
        boost::algorithm::trim(parts[1]);
        result.emplace_back(parts[0], parts[1]);
    }
    return result;
}

MwConnector::MwConnector(SAXRecordList records, bool registerFactories, std::string agent,
                         std::vector<Poco::Net::HTTPCookie> sessionCookies)
    : configRecords(std::move(records)),
      userAgent(std::move(agent)),
      requestCutOff(std::make_shared<RequestCutOff>()) {
    if (registerFactories) {
        std::call_once(g_factoriesRegistered, [] {
            Poco::Net::HTTPStreamFactory::registerFactory();
            Poco::Net::FTPStreamFactory::registerFactory();
        });
    }
    // Cookies handed in win over the account's own settings, so a single-sign-on account given a
    // session does not read "ssocookie". An account with neither starts signed out.
    if (!sessionCookies.empty()) {
        cookies = std::move(sessionCookies);
        authenticated = true;
    } else if (setting("loginmode") == "2") {
        // Single sign-on: the session comes from the browser's cookies, never from a sign-in.
        cookies = parseSsoCookies(setting("ssocookie"));
        // A cookie text without one usable piece leaves the connector signed out, and
        // addSessionHeaders then refuses.
        authenticated = !cookies.empty();
    }
}

MwConnector::~MwConnector() { Poco::Logger::root().trace("Nimbrel::MwConnector::~MwConnector"); }

// Touches nothing but the cut-off object, which exists from construction on and is handed to every
// session openSession makes; that is what lets another thread call this during a request.
void MwConnector::cutOff() { requestCutOff->cut(); }

bool MwConnector::isCutOff() const { return requestCutOff->isCut(); }

std::string MwConnector::getServerUrl() const { return setting("url"); }

bool MwConnector::hasSetting(const std::string& key) const {
    return !configRecords.empty() && hasField(configRecords.front(), key);
}

std::string MwConnector::setting(const std::string& key) const {
    return configRecords.empty() ? std::string() : recordValue(configRecords.front(), key);
}

// Writes the cookies without asking whether they may travel. addSessionHeaders checks that itself,
// but preparePostRequest and prepareGetRequest do not, so their callers must have passed
// cookiesMayTravel or an equal check first.
void MwConnector::setSessionHeaders(Poco::Net::HTTPRequest& request) const {
    request.set("User-Agent", userAgent);
    request.set("Device-Info", encodeFormValue(userAgent + "(" + Poco::Environment::nodeName() + ")"));
    std::string cookieText;
    for (const auto& c : cookies) {
        // Cookies a=1 and b=2 give "a=1; b=2". Each pair adds at least its "=", so the text is
        // empty only before the first one.
        if (!cookieText.empty()) cookieText += "; ";
        cookieText += c.getName() + "=" + c.getValue();
    }
    request.set("Cookie", cookieText);
}

void MwConnector::preparePostRequest(Poco::Net::HTTPRequest& request, const std::string& uri) {
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI(uri);
    setSessionHeaders(request);
}

void MwConnector::prepareGetRequest(Poco::Net::HTTPRequest& request, const std::string& uri) {
    request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    request.setURI(uri);
    setSessionHeaders(request);
}

// Both refusals come before the request is touched. Being signed out is silent, while a plain-http
// refusal is logged and also sets the last error.
bool MwConnector::addSessionHeaders(Poco::Net::HTTPRequest& request) {
    if (!authenticated) return false;
    if (!cookiesMayTravel("Nimbrel::MwConnector::addSessionHeaders")) return false;
    setSessionHeaders(request);
    return true;
}

std::string MwConnector::takeLastError() {
    std::string e;
    e.swap(lastError);
    return e;
}

std::string MwConnector::takeLastException() {
    std::string e;
    e.swap(lastException);
    return e;
}

std::unique_ptr<Poco::Net::HTTPClientSession> MwConnector::openSession() {
    // With the configuration's own record, a blank proxy user or password means no proxy
    // credentials.
    return openSession(configRecords.empty() ? SAXRecord() : configRecords.front(), false);
}

std::unique_ptr<Poco::Net::HTTPClientSession> MwConnector::openSession(const SAXRecord& proxy,
                                                                       bool credentialsEvenIfEmpty) {
    Poco::URI uri(getServerUrl());
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (uri.getScheme() == "https")
        session = std::make_unique<CuttableSession<ResumingHTTPSClientSession>>(requestCutOff, uri.getHost(),
                                                                                uri.getPort());
    else
        session = std::make_unique<CuttableSession<Poco::Net::HTTPClientSession>>(
            requestCutOff, uri.getHost(), uri.getPort());
    // Calls that keep the library's time-outs get the override too.
    if (timeoutOverride.totalMicroseconds() > 0) session->setTimeout(timeoutOverride);
    if (hasField(proxy, "httpproxyhost") && hasField(proxy, "httpproxyport")) {
        session->setProxy(recordValue(proxy, "httpproxyhost"),
                          static_cast<Poco::UInt16>(std::atoi(recordValue(proxy, "httpproxyport").c_str())));
        if (hasField(proxy, "httpproxyuser") && hasField(proxy, "httpproxypassword")) {
            std::string user = recordValue(proxy, "httpproxyuser");
            std::string password = recordValue(proxy, "httpproxypassword");
            // Both fields must exist in either case. With the flag false, user "u" and an empty
            // password send no credentials; with it true they are sent as they stand.
            if (credentialsEvenIfEmpty || (!user.empty() && !password.empty()))
                session->setProxyCredentials(user, password);
        }
    }
    return session;
}

bool MwConnector::plainHttpAllowsSecrets(const std::string& function) const {
    Poco::URI uri(getServerUrl());
    if (uri.getScheme() == "https" || isLoopbackHost(uri.getHost()) || setting("allowplainhttp") == "1")
        return true;
    Poco::Logger::root().error(function + " : Refusing to send credentials over plain http to " +
                               uri.getHost() +
                               "; use an https server URL or set \"allowplainhttp\" to \"1\"");
    return false;
}

bool MwConnector::secretsMayTravel(const std::string& function) {
    if (plainHttpAllowsSecrets(function)) return true;
    // The user sees only the general connection text; the actual reason is in the log line written
    // by plainHttpAllowsSecrets.
    lastError = ConnectorErrors::kCannotConnectToServer;
    return false;
}

bool MwConnector::cookiesMayTravel(const std::string& function) {
    // Without cookies the server URL is not examined, so nothing is logged and the last error
    // stays as it was.
    return cookies.empty() || secretsMayTravel(function);
}

// Derived from SSLException so that handlers for the library's class still catch it, while
// reportHandshakeFailure can tell it from an SSL error raised later, when the reply is read.
POCO_IMPLEMENT_EXCEPTION(TlsHandshakeException, Poco::Net::SSLException, "TLS handshake failed")

std::ostream& MwConnector::sendRequest(Poco::Net::HTTPClientSession& session,
                                       Poco::Net::HTTPRequest& request) {
    // The connection, and for https the handshake, is made here: an SSL failure at this point
    // means the server could not be verified or offered nothing acceptable.
    try {
        // The returned stream belongs to the session, so the session must outlive every write to
        // it.
        return session.sendRequest(request);
    } catch (const Poco::Net::SSLException& e) {
        Poco::Logger::root().error("Nimbrel::MwConnector : TLS handshake with " + session.getHost() +
                                   " failed: " + e.displayText());
        throw TlsHandshakeException(e.displayText(), e.code());
    }
}

bool MwConnector::reportHandshakeFailure(const std::exception& e) {
    // The pointer form of the cast gives null for other exceptions, which leaves the last error to
    // the caller.
    if (!dynamic_cast<const TlsHandshakeException*>(&e)) return false;
    lastError = ConnectorErrors::kBadSslCertificate;
    return true;
}

void MwConnector::sendForm(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                           const std::string& body) {
    // sendRequest writes the header, so length and type have to be set before it. The length
    // counts bytes of the already encoded body.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    request.setContentType("application/x-www-form-urlencoded");
    std::ostream& out = sendRequest(session, request);
    out << body;
}

std::string MwConnector::readAll(std::istream& in) {
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    return text;
}

void MwConnector::parseReply(MwXmlHandler& handler, std::istream& in) { BriselXmlParser::parse(handler, in); }

// A reply stream can be read only once; a caller that also needs the raw text reads it with
// readAll and parses that copy here.
void MwConnector::parseReply(MwXmlHandler& handler, const std::string& text) {
    std::istringstream in(text);
    BriselXmlParser::parse(handler, in);
}

MwConnector::CommandReply MwConnector::applyCommandReplyRule(const SAXRecordList& records) {
    // No record, or two of them, leaves the last error and the session flag untouched, so the
    // caller must supply its own failure text.
    if (records.size() != 1) return CommandReply::Unexpected;
    if (recordValue(records.front(), "result") == "1") return CommandReply::Success;
    lastError = recordValue(records.front(), "message");
    // A refusal can also mean that the session is gone, whatever the HTTP status, so its message
    // is checked as well.
    noteSessionEndedText(lastError);
    return CommandReply::Refused;
}

void MwConnector::noteSessionLost(const Poco::Net::HTTPResponse& response) const {
    // Only ever raises the flag; takeSessionLost clears it. A later good reply therefore does not
    // hide an earlier loss.
    if (replyEndsSession(response.getStatus(), response.getContentType())) sessionLost = true;
}

void MwConnector::noteSessionEndedText(const std::string& message) const {
    if (saysSessionEnded(message)) sessionLost = true;
}

void MwConnector::noteCommandAnswered(const Poco::Net::HTTPResponse& response,
                                      const std::string& refusal) const {
    const int status = response.getStatus();
    // An ordinary refusal in a 2xx reply still counts as an answer, because the server handled the
    // request within the session. A 200 that replyEndsSession recognises as a lost session, or one
    // whose message says so, does not.
    if (status >= 200 && status <= 299 && !replyEndsSession(status, response.getContentType()) &&
        !saysSessionEnded(refusal))
        noteAnswered();
}

Poco::Timespan MwConnector::seconds(int s) const {
    // seconds(30) is 30 s normally, but 2 s under an override of 2 s; the override can lengthen a
    // call's time-out as well as shorten it.
    return timeoutOverride.totalMicroseconds() > 0 ? timeoutOverride : Poco::Timespan(s, 0);
}

}  // namespace Nimbrel
