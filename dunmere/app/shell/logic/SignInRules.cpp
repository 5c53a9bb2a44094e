/*
 * Holds the sign-in's decisions as functions over strings and records, with no state between
 * calls. The typed URL and account are checked and normalised, the server's status record is
 * judged and its policy values copied, and fetched commands are split into a block and a deferred
 * rest. The stored account is compared under the same normalisation, so differences in case or
 * surrounding blanks do not make an account look new. Error texts are translated by the name they
 * begin with.
 */
#include "dunmere/app/shell/logic/SignInRules.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "dunmere/app/shell/logic/TextCut.h"
#include "synccore/Translate.h"

namespace Brisel {
namespace Sync {

const char* const kServerUrlPrefill = "https://";

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare clips the range to the text's length, so a text shorter than the prefix simply does
    // not match.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ServerUrlCheck checkServerUrl(const std::string& typed, bool allowPlainHttp) {
    ServerUrlCheck check;
    check.url = trimBlanks(typed);
    if (!startsWith(check.url, "http://") && !startsWith(check.url, "https://")) {
        check.problem = ServerUrlProblem::badScheme;
        return check;
    }
    Poco::URI uri;
    try {
        uri = Poco::URI(check.url);
    } catch (const Poco::Exception&) {
        check.problem = ServerUrlProblem::unparsable;
        return check;
    }
    // A scheme with no host, as in the bare prefill, counts as unparsable too.
    if (uri.getHost().empty()) {
        check.problem = ServerUrlProblem::unparsable;
        return check;
    }
    if (!uri.getPathAndQuery().empty()) {
        const std::string scheme = uri.getScheme();
        const unsigned port = uri.getPort();
        // An IPv6 host keeps its brackets, or the suggestion would not parse as this URL again.
        const std::string host = uri.getHost();
        check.suggestion = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
        if (!((scheme == "http" && port == 80) || (scheme == "https" && port == 443)))
            check.suggestion += ":" + std::to_string(port);
        check.problem = ServerUrlProblem::hasPath;
        return check;
    }
    // Reached only without a path, so an http URL with a path is reported as hasPath first; its
    // suggestion keeps http and meets this rule when checked in turn.
    if (uri.getScheme() == "http" && !allowPlainHttp && !isLoopbackHost(uri.getHost()))
        check.problem = ServerUrlProblem::plainHttp;
    return check;
}

std::string normaliseAccount(const std::string& typed) {
    std::string lower = typed;
    for (char& c : lower) {
        // Only A to Z change, whatever the locale, so the bytes of UTF-8 characters stay intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return trimBlanks(lower);
}

ServerStatusProblem judgeServerStatus(bool fetched, const Nimbrel::SAXRecordList& status) {
    if (!fetched) return ServerStatusProblem::failed;
    // The null check guards the field lookups below, which read the first record.
    if (status.empty() || !status[0]) return ServerStatusProblem::empty;
    if (!Nimbrel::hasField(status[0], "supportostrel")) return ServerStatusProblem::notOstrel;
    if (Nimbrel::recordValue(status[0], "OS") != "BRISEL_CLOUD") return ServerStatusProblem::notCloud;
    return ServerStatusProblem::none;
}

std::string serverStatusMessage(ServerStatusProblem problem) {
    switch (problem) {
        case ServerStatusProblem::failed:
            return "Error getting server status!";
        case ServerStatusProblem::empty:
            return "Empty Server status received!";
        case ServerStatusProblem::notOstrel:
            return "Server doesn't support Ostrel";
        default:
            return "";
    }
}

bool hasRemoteManagement(const Nimbrel::SAXRecord& status) { return Nimbrel::hasField(status, "rmclevel"); }

void copyPolicyKeys(const Nimbrel::SAXRecord& status, Nimbrel::SAXRecord& account) {
    // The account must already point to a record, which is changed in place.
    auto& a = *account;
    a["disablemyfiles"] = "0";
    if (Nimbrel::hasField(status, "disablemyfiles"))
        a["disablemyfiles"] = Nimbrel::recordValue(status, "disablemyfiles");
    const std::pair<const char*, const char*> named[] = {{"networkfoldername", "Network Folders"},
                                                         {"teamfoldername", "Team Folders"},
                                                         {"teamfolderaccount", ""}};
    for (const auto& n : named) {
        // The default is written first, so a value left in the account from before does not
        // survive a status that lacks the field.
        a[n.first] = n.second;
        const std::string value = Nimbrel::recordValue(status, n.first);
        if (!value.empty()) a[n.first] = value;
    }
}

SignInCommands sortSignInCommands(const Nimbrel::SAXRecordList& commands) {
    SignInCommands sorted;
    for (const auto& command : commands) {
        const std::string id = Nimbrel::recordValue(command, "remote_command_id");
        if (id == "10001" || id == "10002") {
            // The first block decides, as it would end the batch.
            if (sorted.block) continue;
            sorted.block = true;
            // For 10002, another command, then 10001, the result is a block without wipe; the
            // second block is neither applied nor deferred, and the other command is deferred.
            sorted.wipe = id == "10001";
            sorted.reason = sorted.wipe
                                ? "Admin has blocked and issued remote wipe of this client. Login disallowed"
                                : "Admin has blocked this client from logging in. Login disallowed";
        } else {
            sorted.deferred.push_back(command);
        }
    }
    return sorted;
}

bool sameStoredAccount(const Nimbrel::SAXRecord& stored, const std::string& url, const std::string& account) {
    const std::string storedUrl = trimBlanks(Nimbrel::recordValue(stored, "url"));
    const std::string storedAccount = normaliseAccount(Nimbrel::recordValue(stored, "profile"));
    // Empty stored values never match, or a blank record would equal blank input.
    return !storedUrl.empty() && !storedAccount.empty() && storedUrl == trimBlanks(url) &&
           storedAccount == normaliseAccount(account);
}

namespace {

// The names the network library gives the failures of a connection, as its exceptions' texts
// begin ("<name>" or "<name>: <detail>").
const char* const kNetworkFailures[] = {
    N_("Connection refused"),
    N_("Connection reset by peer"),
    N_("Software caused connection abort"),
    N_("Host not found"),
    N_("No address found"),
    N_("DNS error"),
    N_("Service not found"),
    N_("Invalid address"),
    N_("Timeout"),
    N_("Net Exception"),
    N_("I/O error"),
};

}  // namespace

std::string shownSignInError(const std::string& error) {
    for (const char* name : kNetworkFailures) {
        const std::string known = name;
        if (error == known) return translateStd(known);
        // Requiring ": " keeps a longer word that merely starts like a name from matching. In
        // "Host not found: abc" the first 14 characters are translated and ": abc" is kept.
        if (error.rfind(known + ": ", 0) == 0) return translateStd(known) + error.substr(known.size());
    }
    return shownEngineText(error);
}

}  // namespace Sync
}  // namespace Brisel
