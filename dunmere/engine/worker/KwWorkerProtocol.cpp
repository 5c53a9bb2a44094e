// The worker's own requests of the server's sync API: the list of folders to sync (or, with
// limit paths, their status sets), one folder's delta, and the re-check of one item.
//
// Each request opens its own session to the connector's server (the connector's TLS set-up, the
// worker's time-out and proxy) and carries the connector's session headers. While it is in
// flight the session is registered in m_inFlightSession, so that a stop can cut it off.
//
// A failed request never touches the stored folders: the folder check (checkSyncStatus) runs
// only on a reply that holds at least one folder, since it forgets every stored folder that the
// reply does not name.
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "connector/BriselXmlParser.h"
#include "connector/FormEncoding.h"
#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"
#include "connector/SessionEnd.h"
#include "dunmere/engine/db/KwActivity.h"
#include "dunmere/engine/worker/KwWorker.h"
#include "synccore/EngineTexts.h"
#include "synccore/ErrorCodes.h"
#include "synccore/Exception.h"

namespace Brisel {
namespace Sync {

namespace {

const std::string kFolderList = "Brisel::Sync::KwWorker::doGetSyncFolderList";
const std::string kStatusSet = "Brisel::Sync::KwWorker::doGetSyncFolderStatusSet";
const std::string kDelta = "Brisel::Sync::KwWorker::doGetSyncDelta";
const std::string kRecheck = "Brisel::Sync::KwWorker::doRecheckRecord";

// The largest replies the worker takes, by their declared length.
constexpr Poco::Int64 kFolderReplyLimit = 104857600;  // folder list and status sets
constexpr Poco::Int64 kDeltaReplyLimit = 524288000;
// How much of a reply that is no XML is read to look for the word that the session ended.
constexpr Poco::Int64 kNotXmlLookedAt = 65536;

struct ScopeExit {
    std::function<void()> run;
    ~ScopeExit() { run(); }
};

// The delta's reply handler, which also keeps the reply's first text: a reply without the delta's
// facts may be the server's word that the session ended, and the delta is parsed as it streams in,
// never held whole.
class DeltaReplyHandler : public Nimbrel::MwXmlHandler {
public:
    DeltaReplyHandler() : Nimbrel::MwXmlHandler("record") {}

    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        if (length > 0 && firstText.size() < kKept)
            firstText.append(ch + start, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                               kKept - firstText.size()));
        Nimbrel::MwXmlHandler::characters(ch, start, length);
    }

    std::string firstText;

private:
    static constexpr std::size_t kKept = 4096;
};

// Reads the reply body into `text`; false when it holds more than `limit` bytes.
bool readBounded(std::istream& in, std::string& text, Poco::Int64 limit) {
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        if (static_cast<Poco::Int64>(text.size()) + n > limit) return false;
        text.append(block, static_cast<std::size_t>(n));
    }
    return true;
}

std::string errorText(const Nimbrel::ErrorInfo& code) {
    return EngineTexts::kErrorLead + code.getErrorText();
}

}  // namespace

// ---- Shared steps ---------------------------------------------------------------------------------

void KwWorker::setupHTTPSession(Poco::Net::HTTPClientSession& session) {
    session.setTimeout(Poco::Timespan(300, 0));
    if (!hasSetting("httpproxyhost") || !hasSetting("httpproxyport")) return;
    session.setProxy(setting("httpproxyhost"),
                     static_cast<Poco::UInt16>(std::atoi(setting("httpproxyport").c_str())));
    if (hasSetting("httpproxyuser") && hasSetting("httpproxypassword"))
        session.setProxyCredentials(setting("httpproxyuser"), setting("httpproxypassword"));
}

std::unique_ptr<Poco::Net::HTTPClientSession> KwWorker::openRequestSession() {
    std::unique_ptr<Poco::Net::HTTPClientSession> session = m_connector->openServerSession();
    setupHTTPSession(*session);
    return session;
}

void KwWorker::setRequestInFlight(Poco::Net::HTTPClientSession* session) {
    Poco::FastMutex::ScopedLock lock(m_inFlightLock);
    m_inFlightSession = session;
}

bool KwWorker::prepareSyncRequest(Poco::Net::HTTPRequest& request, const std::string& pathAndQuery,
                                  const std::string& body) {
    // The request object's own protocol version, HTTP/1.0, and a body of declared length.
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI(pathAndQuery);
    if (!m_connector || !m_connector->addSessionHeaders(request)) return false;
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    return true;
}

void KwWorker::folderRequestThrew(const std::string& function, std::exception_ptr error) {
    std::string what, kind;
    try {
        std::rethrow_exception(error);
    } catch (const Poco::Exception& e) {
        logger().error(function + "Poco Exception caught : " + e.displayText() + " " + e.message());
        what = e.displayText();
        kind = Nimbrel::exceptionClassName(e);
    } catch (const Brisel::Exception& e) {
        logger().error(function + " Exception caught : " + e.what());
        what = e.what();
    } catch (...) {
        logger().error(function + " Unknown Exception caught : ");
    }
    // No reply says nothing of the session: it stays, and a server that is down or drops the
    // request is asked again later, not at once.
    if (m_stop) return;
    m_currentInterval = 4 * m_syncFrequency;
    const bool firstInARow = !m_serverUnreached;
    m_serverUnreached = true;
    if (firstInARow && !isNetworkError(kind))
        reportError(CannotConnectToServerErrorCode().getErrorText() + " : " + what, "", "",
                    ACTIVITY_SYNC_ERROR, true);
}

KwWorker::FolderExchange KwWorker::exchangeFolderRequest(const std::string& function, const std::string& pathAndQuery,
                                                         const std::string& body, std::string& text,
                                                         Nimbrel::SAXRecordList& records,
                                                         Nimbrel::SAXRecordList& meta) {
    Poco::Net::HTTPRequest request;
    if (!prepareSyncRequest(request, pathAndQuery, body)) {
        logger().error(function + " ERROR Preparing HTTP");
        return FolderExchange::NotPrepared;
    }
    std::unique_ptr<Poco::Net::HTTPClientSession> session = openRequestSession();
    setRequestInFlight(session.get());
    ScopeExit done{[this] { setRequestInFlight(nullptr); }};

    session->sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    if (m_serverUnreached) {
        // The server answers again after a run of requests it never answered: what changed here
        // meanwhile is looked at anew, as after a new sign-in.
        Poco::Logger::root().trace("Server connection RESTORED");
        m_networkReconnected = true;
        m_serverUnreached = false;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        logger().error(function + " Bad HTTP Status, Timeout? ");
        // Only a reply saying the session is gone (401, 403) ends it; the pass then ends with a
        // new sign-in.
        if (Nimbrel::replyEndsSession(response.getStatus(), response.getContentType())) endSession();
        return FolderExchange::BadReply;
    }
    // A reply without a declared length is read up to the same limit.
    if (response.getContentLength64() > kFolderReplyLimit || !readBounded(in, text, kFolderReplyLimit)) {
        logger().error(function + " Bad response Get Content Length ");
        return FolderExchange::BadReply;
    }
    if (Nimbrel::isPageReply(response.getContentType(), text)) {
        // A sign-in portal (or the server) answers an ended session with its page.
        logger().error(function +
                       " The server answered with a web page, not a reply of its API: the session has "
                       "ended");
        endSession();
        return FolderExchange::BadReply;
    }
    Nimbrel::MwXmlHandler handler("syncfolder");
    try {
        std::istringstream xml(text);
        Nimbrel::BriselXmlParser::parse(handler, xml);
        records = handler.getRecords();
        meta = handler.getMetaRecords();
    } catch (const Poco::Exception& e) {
        // A reply cut off or malformed is no list: the folders it got as far as naming would make
        // the folder check forget every other stored folder.
        logger().error(e.displayText());
        records.clear();
        meta.clear();
    }
    return FolderExchange::Replied;
}

// ---- STEP 1 -------------------------------------------------------------------------------------

bool KwWorker::doGetSyncFolderList(bool& statusReceived) {
    Nimbrel::SAXRecordList listed;
    return doGetSyncFolderList(statusReceived, listed);
}

bool KwWorker::doGetSyncFolderList(bool& statusReceived, Nimbrel::SAXRecordList& listedFolders) {
    listedFolders.clear();
    try {
        logger().trace(">>>> STEP 1. Getting List of Folders to Sync from Server");
        // The folders of this pass come from this reply alone; a failed or empty reply leaves none.
        m_syncFolderList.clear();
        std::vector<std::string> external;
        if (m_syncDB) m_syncDB->getExternalPaths(external);
        if (m_myFilesDisabled && external.empty()) {
            logger().debug(kFolderList +
                           " My Files Disabled and no External Automatic Sync Paths Found, Nothing to Sync");
            return true;
        }
        Nimbrel::FormBody body;
        body.add("count", static_cast<long long>(external.size()));
        for (std::size_t i = 0; i < external.size(); ++i) body.add("path" + std::to_string(i + 1), external[i]);
        const std::string uri = "/app/sync/getsyncfolderlist?v=1&friendly=" + Nimbrel::encodeFormValue(m_friendlyName);
        logger().debug("Req : " + uri);

        std::string text;
        Nimbrel::SAXRecordList records, meta;
        const FolderExchange outcome = exchangeFolderRequest(kFolderList, uri, body.str(), text, records, meta);
        if (outcome != FolderExchange::Replied) return false;

        if (!meta.empty() && Nimbrel::recordValue(meta.front(), "allowsync") == "0") {
            logger().error(kFolderList + " Sync Disabled, Skipping.. ");
            statusReceived = false;
            return false;
        }
        if (!records.empty()) {
            noteAnswered(m_session.load());
            if (m_syncDB) m_syncDB->checkSyncStatus(records, m_syncFolderList);
            m_serverStatusReceived = true;
            statusReceived = true;
            listedFolders = records;
            return true;
        }
        if (Nimbrel::saysSessionEnded(text)) {
            logger().error(kFolderList + "Authentication Failed : Logging back in");
            endSession();
            return false;
        }
        logger().error(kFolderList + "GetSyncDelta Returned : " + Nimbrel::redactXmlText(text));
        logger().error(kFolderList +
                       " Sync Folder List is empty from Server.. Maybe no realtime folders are enabled for syncing..");
        return true;
    } catch (...) {
        folderRequestThrew(kFolderList, std::current_exception());
    }
    return false;
}

bool KwWorker::doGetSyncFolderStatusSet(bool& statusReceived) {
    try {
        logger().trace(">>>> STEP 1. Getting Sync Folder Status Set because Limit Paths Set");
        m_syncFolderList.clear();
        KwLimitPathList limitPaths;
        if (!m_myFilesDisabled && m_syncDB) m_syncDB->getLimitPaths(limitPaths, false);
        if (limitPaths.empty()) {
            logger().debug(kStatusSet + " Limit folders enabled, but no Limited Paths Found, Nothing to Sync");
            return true;
        }
        logger().debug(kStatusSet + " Limit folders enabled, Found " + std::to_string(limitPaths.size()) +
                       " Limited Paths Found.. Getting Sync Folder Status Set...");
        Nimbrel::FormBody body;
        body.add("app", "dunmere").add("v", 1).add("count", static_cast<long long>(limitPaths.size()));
        for (std::size_t i = 0; i < limitPaths.size(); ++i)
            body.add("path" + std::to_string(i + 1), limitPaths[i].first);

        std::string text;
        Nimbrel::SAXRecordList records, meta;
        const FolderExchange outcome =
            exchangeFolderRequest(kStatusSet, "/app/sync/getsyncfolderstatusset", body.str(), text, records, meta);
        if (outcome != FolderExchange::Replied) return false;

        if (!meta.empty() && Nimbrel::recordValue(meta.front(), "allowsync") == "0") {
            const std::string message = Nimbrel::recordValue(meta.front(), "message");
            logger().error(kStatusSet + " Sync Disabled, Skipping.. : Server Message: " + message);
            reportError("Warning: Syncing disabled. " + message, "", "", ACTIVITY_SYNC_ERROR, true);
            statusReceived = false;
            return false;
        }
        if (!records.empty()) {
            noteAnswered(m_session.load());
            if (m_syncDB) m_syncDB->checkSyncStatus(records, m_syncFolderList);
            m_serverStatusReceived = true;
            statusReceived = true;
            return true;
        }
        if (Nimbrel::saysSessionEnded(text)) {
            logger().error(kStatusSet + "Authentication Failed : Logging back in");
            endSession();
            return false;
        }
        reportError(NoSyncFoldersErrorCode().getErrorText(), "", "", ACTIVITY_SYNC_ERROR, true);
        return true;
    } catch (...) {
        folderRequestThrew(kStatusSet, std::current_exception());
    }
    return false;
}

// ---- STEP 2 -------------------------------------------------------------------------------------

bool KwWorker::doGetSyncDelta(const std::string& folder, bool& statusReceived) {
    try {
        logger().trace(">>>> STEP 2. Getting Sync Delta Changes for " + folder);
        const std::string uri = "/app/sync/getsyncdelta?friendly=" + Nimbrel::encodeFormValue(m_friendlyName) +
                                "&name=" + Nimbrel::encodeFormValue(m_hostName) +
                                "&path=" + Nimbrel::encodeFormValue(folder);
        Poco::Net::HTTPRequest request;
        if (!prepareSyncRequest(request, uri, "")) {
            logger().error(kDelta + " ERROR Preparing HTTP");
            return false;
        }
        request.set("Accept-Encoding", "gzip");
        std::string status;
        if (!m_syncDB || !m_syncDB->getStatusSet(folder, status)) return false;
        // Peer ids are the server's and the devices' own texts: encoded, no character of one can
        // break the form.
        const std::string body = "status=" + Nimbrel::encodeFormValue(status);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        logger().trace(kDelta + "GetSyncDelta: " + uri + " Status: " + status);

        std::unique_ptr<Poco::Net::HTTPClientSession> session = openRequestSession();
        setRequestInFlight(session.get());
        ScopeExit done{[this] { setRequestInFlight(nullptr); }};
        session->sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& raw = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            reportError(errorText(UnexpectedServerResponseErrorCode()), "", "", ACTIVITY_SYNC_ERROR, true);
            // Only a reply saying the session is gone (401, 403) ends it; the pass then ends with a
            // new sign-in.
            if (Nimbrel::replyEndsSession(response.getStatus(), response.getContentType())) endSession();
            return false;
        }
        if (Nimbrel::isPageReply(response.getContentType())) {
            logger().error(kDelta +
                           " The server answered with a web page, not a reply of its API: the session has "
                           "ended");
            endSession();
            return false;
        }
        const Poco::Int64 length = response.getContentLength64();
        logger().trace(kDelta + " Got Sync Delta " + " size: " + std::to_string(length));
        if (length > kDeltaReplyLimit) {
            reportError(errorText(UnexpectedLargeServerResponseErrorCode()), "", "", ACTIVITY_SYNC_ERROR,
                        true);
            return false;
        }

        m_downloadList.clear();
        m_noAccessPaths.clear();
        m_noAccessRecords.clear();
        // Each record is turned into a sync record as the parse reaches its end and its fields
        // are dropped at once: a first sync's delta lists every file, and its field maps
        // held whole until the end were most of the worker's peak memory. What the records
        // call for is reported after the reply's own status is known, as before.
        KwSyncRecordList received;
        std::vector<Nimbrel::SAXRecord> unsafe;  // kept whole: few, and their report names them
        std::vector<std::string> thumbs;
        std::vector<std::string> markerNamed;
        bool malformed = false, stopped = false;
        std::exception_ptr failure;  // raised again past the parser, which must not see it
        DeltaReplyHandler handler;
        handler.setRecordConsumer([&](Nimbrel::SAXRecord item) {
            if (malformed || stopped || failure) return;
            if (m_stop) {
                stopped = true;
                return;
            }
            try {
                if (!KwSyncRecord::hasSafePath(folder, item)) {
                    unsafe.push_back(std::move(item));
                    return;
                }
                // One allocation for the record and its count: every file of the folder has one.
                KwSyncRecordPtr record = boost::make_shared<KwSyncRecord>();
                if (!record->fromSAXRecord(folder, item)) {
                    malformed = true;
                    return;
                }
                const std::string& name = record->getName();
                if (name.find("Thumbs.db") != std::string::npos ||
                    name.find("thumbs.db") != std::string::npos) {
                    thumbs.push_back(name);
                    return;
                }
                // Nothing named like the program's identity files is placed from the server, nor
                // anything below a folder of that name: such a folder cannot be made where the
                // identity file lies, and one made further down is never read by the scan. A record
                // the server says to skip carries its name but no path.
                std::string path = record->getFlags() == "SKIP" ? name : record->getLocalFullPath();
                if (hasFolderMarkerPart(path)) {
                    markerNamed.push_back(std::move(path));
                    return;
                }
                received.push_back(std::move(record));
            } catch (...) {
                failure = std::current_exception();
            }
        });
        std::unique_ptr<Poco::InflatingInputStream> inflated;
        if (response.has("Content-Encoding") && response.get("Content-Encoding") == "gzip")
            inflated.reset(new Poco::InflatingInputStream(raw, Poco::InflatingStreamBuf::STREAM_GZIP));
        std::istream& in = inflated ? static_cast<std::istream&>(*inflated) : raw;
        const int first = in.peek();
        if (first != std::char_traits<char>::eof() && first != '<' && first != 0xEF &&
            !std::isspace(static_cast<unsigned char>(first))) {
            // No XML at all: a text such as "Invalid session" may be the word that the session ended.
            std::string text;
            readBounded(in, text, kNotXmlLookedAt);
            logger().error(kDelta + " The reply is no XML: " + Nimbrel::redactXmlText(text.substr(0, 200)));
            if (Nimbrel::saysSessionEnded(text)) endSession();
            return false;
        }
        Nimbrel::BriselXmlParser::parse(handler, in);
        const Nimbrel::SAXRecordList meta = handler.getMetaRecords();
        if (meta.empty() || Nimbrel::recordValue(meta.front(), "status") != "SERVEROK") {
            logger().error(kDelta + " Bad Server Status for getsyncdelta XML ");
            // The server's word that the session ended: the pass ends with a new sign-in.
            if (Nimbrel::saysSessionEnded(handler.firstText)) endSession();
            return false;
        }
        noteAnswered(m_session.load());
        const Nimbrel::SAXRecord& facts = meta.front();
        const std::string localStatus = Nimbrel::recordValue(facts, "localstatus");
        std::string remoteStatus = Nimbrel::recordValue(facts, "remotestatus");
        std::string fullStatus = Nimbrel::recordValue(facts, "remotefullstatusset");
        const std::string remotePeer = Nimbrel::recordValue(facts, "remotepeer");
        if (remoteStatus.empty() && !fullStatus.empty()) remoteStatus = fullStatus;
        if (fullStatus.empty()) fullStatus = remoteStatus;

        int expected = 0;
        if (!Poco::NumberParser::tryParse(Nimbrel::recordValue(facts, "numrecords"), expected, ',')) {
            reportError(errorText(UnexpectedXMLNumberServerResponseErrorCode()), "", "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        const std::string protocol = Nimbrel::recordValue(facts, "syncprotocolversion");

        m_downloadList.swap(received);
        if (failure) std::rethrow_exception(failure);
        if (stopped) return false;
        for (const Nimbrel::SAXRecord& item : unsafe) {
            // Left out like a "Thumbs.db" record: the rest of the delta still applies.
            const std::string fullPath = Nimbrel::recordValue(item, "fullpath");
            logger().error(kDelta + " Skipped server record with an unsafe path, ID " +
                           Nimbrel::recordValue(item, "id") + ": fullpath \"" + fullPath + "\" parent \"" +
                           Nimbrel::recordValue(item, "parent") + "\" name \"" +
                           Nimbrel::recordValue(item, "name") + "\"");
            reportError("Skipped a server item whose path cannot be used here", fullPath, "",
                        ACTIVITY_SYNC_ERROR, false);
            --expected;
        }
        for (const std::string& name : thumbs) {
            logger().information("MwA: Skipped downloading thumbs.db file : " + name);
            --expected;
        }
        for (const std::string& path : markerNamed) {
            logger().information("MwA: Skipped a server item with a path part named like the identity file: " + path);
            --expected;
        }
        if (malformed) {
            reportError(errorText(UnexpectedBadKwServerResponseErrorCode()), "", "", ACTIVITY_SYNC_ERROR,
                        true);
            return false;
        }
        if (expected != static_cast<int>(m_downloadList.size())) {
            reportError(errorText(UnexpectedBadNumRecsServerResponseErrorCode()), "", "", ACTIVITY_SYNC_ERROR, true);
            return false;
        }
        logger().debug("Kw Need to Process : " + std::to_string(m_downloadList.size()) + " changes from server");
        m_localStatus = localStatus;
        m_remoteStatus = remoteStatus;
        m_remoteFullStatusSet = fullStatus;
        m_remotePeer = remotePeer;

        if (protocol != "2") {
            reportError(errorText(ProtocolMismatchErrorCode()), "", "", ACTIVITY_SYNC_ERROR, true);
            m_currentInterval = 4 * m_syncFrequency;
            return false;
        }
        m_currentInterval = m_syncFrequency;
        m_serverStatusReceived = true;
        statusReceived = true;
        return !m_downloadList.empty() || !m_sendList.empty();
    } catch (const Poco::Exception& e) {
        logger().error(kDelta + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const Brisel::Exception& e) {
        logger().error(kDelta + " Exception caught : " + e.what());
    } catch (...) {
        logger().error(kDelta + " Unknown Exception caught : ");
    }
    return false;
}

// ---- Re-check -----------------------------------------------------------------------------------

bool KwWorker::doRecheckRecord(const std::string& serverPath) {
    try {
        logger().trace(kRecheck);
        Nimbrel::FormBody body;
        body.add("path", serverPath);
        Poco::Net::HTTPRequest request;
        if (!prepareSyncRequest(request, "/app/sync/recheckrecord", body.str())) {
            logger().error(kRecheck + " ERROR Preparing HTTP");
            return false;
        }
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openRequestSession();
        setRequestInFlight(session.get());
        ScopeExit done{[this] { setRequestInFlight(nullptr); }};
        session->sendRequest(request) << body.str();
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        std::string text;
        readBounded(in, text, kFolderReplyLimit);
        logger().debug("Recheck Response: " + Nimbrel::redactXmlText(text));
        return true;
    } catch (const Poco::Exception& e) {
        logger().error(kRecheck + "Poco Exception caught Ignoring for Recheck : " + e.displayText() + " " +
                       e.message());
    } catch (const Brisel::Exception& e) {
        logger().error(kRecheck + " Exception caught Ignoring for Recheck : " + e.what());
    } catch (...) {
        logger().error(kRecheck + " Unknown Exception caught Ignoring for Recheck  : ");
    }
    return true;
}

}  // namespace Sync
}  // namespace Brisel
