// The client of the server's HTTP(S) API: one server session, built from the account's
// configuration records, with every server call as a member function.
//
// A connector is short-lived and used by one thread at a time. Every call but the transfers opens
// its own HTTP or HTTPS connection, sends one request (a URL-encoded form, or a GET with an
// encoded query), parses the XML reply into records and closes the connection; the transfers
// keep their connection alive for the connector's next transfer. Calls report failure as false (or
// an empty result) and leave the text for the user in the last error (takeLastError); they do
// not throw once their request is being built. Only a malformed server URL (and, for HTTPS,
// a TLS context that was never set up) raises an exception, which reaches the caller.
//
// Settings are read from record 0 of the configuration records with lookups that never insert,
// because the records are shared with the engine and other connectors.
//
// Settings read here: "url", "httpproxyhost", "httpproxyport", "httpproxyuser",
// "httpproxypassword", "allowplainhttp" ("1": passwords and cookies may go over plain http to
// hosts other than loopback), and those of the sign-in ("profile", "loginmode", "password",
// "devauthcode", "ssocookie", "RMC_CLIENT_*").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>

#include "connector/FormEncoding.h"
#include "connector/SAXRecord.h"

namespace Nimbrel {

class MwXmlHandler;
class BandwidthLimiter;
class RequestCutOff;

// A TLS handshake that failed: the server's certificate did not verify, or the server offered no
// acceptable protocol or cipher. Raised by the connector's calls in place of the library's error.
POCO_DECLARE_EXCEPTION(, TlsHandshakeException, Poco::Net::SSLException)

// The run-time class name of an exception, readable ("Poco::Net::ConnectionRefusedException").
std::string exceptionClassName(const std::exception& e);

// Whether a URL's host is this machine without asking a name server: "localhost" (any case), a
// literal IPv4 address in 127.0.0.0/8 written as four decimal parts, or the IPv6 address ::1
// (with or without brackets). Any other text, "127.0.0.999" or "127..0.1" among them, is a name
// that resolves through DNS. The one rule for the connector, the login form and the update check.
bool isLoopbackHost(const std::string& host);

// A copy of the text with every CR LF pair removed; a lone CR or LF stays.
std::string stripCrLf(const std::string& text);

// The cookies of a single-sign-on cookie text: pieces separated by ",", each "name=value" with
// white space trimmed around both parts. A piece that does not split into exactly two parts at
// "=" is skipped.
std::vector<Poco::Net::HTTPCookie> parseSsoCookies(const std::string& text);

class MwConnector {
public:
    using UploadProgressCallback = std::function<void(const std::string&)>;
    using DownloadProgressCallback = std::function<void(const std::string&, const std::string&)>;

    // `configRecords`: record 0 holds the settings (shared, never modified here).
    // `registerFactories`: register the HTTP and FTP URI stream factories (once per process).
    // `userAgent`: the product text sent as "User-Agent" and inside "Device-Info".
    // `sessionCookies`: a non-empty list makes the connector signed in at once. Without it, an
    // account with "loginmode" "2" (single sign-on) takes its cookies from "ssocookie".
    MwConnector(SAXRecordList configRecords, bool registerFactories, std::string userAgent,
                std::vector<Poco::Net::HTTPCookie> sessionCookies = {});
    ~MwConnector();
    MwConnector(const MwConnector&) = delete;
    MwConnector& operator=(const MwConnector&) = delete;

    // ---- Session and request frame -------------------------------------------------------
    // The server's base URL (the setting "url").
    std::string getServerUrl() const;
    // Method, "User-Agent", "Device-Info", the URI, then "Cookie" (present even when empty).
    void preparePostRequest(Poco::Net::HTTPRequest& request, const std::string& uri);
    void prepareGetRequest(Poco::Net::HTTPRequest& request, const std::string& uri);
    // For requests built by their caller: adds the session headers and returns true, or returns
    // false and changes nothing when not signed in. Method, URI and version stay as set.
    bool addSessionHeaders(Poco::Net::HTTPRequest& request);
    // A new session to the server for such a request: HTTPS (with the TLS set-up of initSSL)
    // when the server URL's scheme is "https", plain HTTP otherwise, with the configured proxy.
    // Throws on a malformed server URL.
    std::unique_ptr<Poco::Net::HTTPClientSession> openServerSession() { return openSession(); }

    // The last error text for the user, and the class name of the last caught exception; each
    // call returns the text and empties it.
    std::string takeLastError();
    std::string takeLastException();

    // Every later call waits at most `timeout` for connecting, for each send and for each
    // receive, in place of the call's own time-out; zero gives each call its own again. Lets
    // tests meet a slow server without waiting minutes.
    void setTimeoutOverride(Poco::Timespan timeout) { timeoutOverride = timeout; }

    // Ends this connector's requests for good, from any thread (the one exception to "one thread
    // at a time"): the request in flight fails at once, its connection shut down under it, and
    // every later call fails without reaching the server. For a window that goes while its reads
    // wait on a slow server, or on one that does not answer. A connection the system is still
    // making through a proxy is cut once made; call again while waiting for the calling thread.
    void cutOff();
    bool isCutOff() const;

    bool isAuthenticated() const { return authenticated; }
    bool isLoginFailed() const { return loginFailed; }
    bool isTwoFactorRequired() const { return twoFactorRequired; }
    bool isDeviceAuthPending() const { return deviceAuthPending; }
    bool isAuthCodeExpired() const { return authCodeExpired; }
    bool isReauthorizationRequired() const { return reauthorizationRequired; }
    // The session cookies (from the constructor or the last successful sign-in).
    const std::vector<Poco::Net::HTTPCookie>& getCookies() const { return cookies; }
    // Takes the session another connector of the account signed in to, as the constructor takes
    // its cookies: signed in by them, sending nothing. An empty list changes nothing.
    void useSession(const std::vector<Poco::Net::HTTPCookie>& sessionCookies);
    // Whether a reply since the last call said the server ended the session (HTTP 401 or 403, a
    // web page in place of the API's reply, or a text saying so: SessionEnd.h), which a new
    // sign-in may mend; the answer is then forgotten. Any call may raise it, transfers too.
    bool takeSessionLost() { return sessionLost.exchange(false); }
    // Whether the server has answered a request of this connector's session since its last
    // sign-in (or, for a connector made with a session's cookies, since it was made): a reply in
    // the API's own form that did not say the session ended, such as a listing, a command's
    // record, a piece of an upload taken or a download saved. A sign-in forgets it; as a
    // connector serves one thread at a time, no request of the session before is in flight then,
    // so its reply never counts for the new one. Any thread may ask.
    bool answeredInSession() const { return sessionAnswered.load(); }

    void setUploadProgressCallback(UploadProgressCallback cb) { uploadProgressCallback = std::move(cb); }
    void setDownloadProgressCallback(DownloadProgressCallback cb) { downloadProgressCallback = std::move(cb); }
    std::uint64_t getDownloadedBytes() const { return downloadedBytes.load(); }
    std::uint64_t getUploadedBytes() const { return uploadedBytes.load(); }

    // ---- TLS --------------------------------------------------------------------------------
    // Sets up the process-wide client TLS context once, before the first connector is used.
    // `sslLevel` ("ssllevel"): "TLSV1_3_CLIENT_USE" requires TLS 1.3; every other value (empty
    // and unknown ones included) allows TLS 1.2 and later and negotiates the highest version.
    // `sslVerify` ("sslverify"): "VERIFY_NONE" turns certificate verification off and logs a
    // warning; every other value verifies the chain against the system CA store plus
    // "clientca.pem" and checks the host name. `certFolder` holds "clientca.pem" and
    // "clientcert.pem" (both optional); empty means the program's own folder.
    // Throws Poco::Exception when a file that exists cannot be loaded.
    static void initSSL(const std::string& sslLevel, const std::string& sslVerify,
                        const std::string& certFolder = "");

    // ---- Sign-in ----------------------------------------------------------------------------
    // Signs in with the account of record 0 (password or device code, by "loginmode"); a
    // single-sign-on account ("loginmode" "2") is signed in by its cookies and sends nothing.
    // `no2FACode` true asks the server not to require a second factor. After false, the flags
    // and takeLastError tell why.
    bool Authenticate(bool no2FACode);
    bool Authenticate(bool ignored, bool no2FACode);
    bool doGuestLogin(bool no2FACode);
    // Completes a sign-in answered with "second factor required", with the user's code.
    bool doTwoFactorLogin(const std::string& code);
    // Asks the server to start device authorisation; true when accepted (the server's message
    // is then left for takeLastError).
    bool requestDeviceAccess();

    // ---- Server status and plug-ins ----------------------------------------------------------
    // The server's "status" records (GET "/core/getsystemstatus?nousage=0"). False when
    // `requireLogin` is set and the connector is not signed in, on an HTTP status other than 200
    // (the list is then untouched) and on any failure.
    bool getServerStatus(SAXRecordList& records, bool requireLogin);
    // True when the server's plug-in list holds one named "sync". The proxy settings come from
    // record 0 of `settings`.
    bool getPluginLaunchList(SAXRecordList& settings);

    // ---- Remote management -------------------------------------------------------------------
    // The status reported with the next fetch; kept until set anew.
    void setRmcStatus(std::string status, std::string message);
    const std::string& getRmcStatus() const { return rmcStatus; }
    const std::string& getRmcStatusMessage() const { return rmcStatusMessage; }
    // Reports the status and replaces `commands` by the pending commands ("rmc_command").
    bool getRmcCommands(SAXRecordList& commands);
    // Acknowledges the commands by their "rid"; an empty list sends nothing and succeeds.
    bool ackRmcCommands(const SAXRecordList& commands);
    // Fetch, then acknowledge what was fetched; the list keeps the fetched commands either way.
    bool fetchRmcCommands(SAXRecordList& commands);

    // ---- Remote operations -------------------------------------------------------------------
    // Every call below needs a signed-in connector (otherwise it sends nothing and fails) and
    // answers false (or 0) on any failure: transport, time-out, TLS, a reply that is not XML or
    // has an unexpected shape, or a refusal by the server. Paths are server paths ("/alice/a").
    //
    // A lost session (see takeSessionLost) or an error reply (any other status outside 2xx,
    // whatever its body) never looks like an empty answer: the calls that hand back records fail and leave
    // their outputs as they were.

    // Items, through "/app/explorer/": one "command" record each, true only for "result" "1".
    // Each empties the last error first; after false it holds the server's message when the
    // server refused, and is empty otherwise.
    bool remoteFileExists(const std::string& path);
    // `date`: the folder's time as "%Y-%m-%d %H:%M:%S" (UTC), plain: it is encoded here like
    // every other form value, so callers must not encode it themselves.
    bool createRemoteFolder(const std::string& name, const std::string& parentPath, std::string date);
    // Copies the item `name` of `folderPath` into `destFolderPath`.
    bool copyRemoteFile(const std::string& folderPath, const std::string& name, const std::string& destFolderPath);
    // Gives an item a new full path (another folder, another name or both).
    bool renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath, bool overwrite);
    bool deleteRemoteFile(const std::string& folderPath, const std::string& name);

    // Rename inside the folder ("/app/explorer/renamefile"). The last error is emptied first and
    // holds the server's message after a refusal.
    bool renameRemoteFile(const std::string& folderPath, const std::string& name, const std::string& newName);
    // The same, asking the server not to wait for the rename: 1 done, 0 failed, -1 still running,
    // any other number as the server sent it.
    int renameRemoteFileAsync(const std::string& folderPath, const std::string& name, const std::string& newName);
    // The pause between attempts of renameRemoteFileWait (in slices, so a stop is seen quickly).
    // Empty means a real sleep of the calling thread.
    using RenameWaitSleep = std::function<void(std::chrono::milliseconds)>;
    static constexpr int kRenameWaitSeconds = 20;
    // Two hours of attempts: as long as one attempt may take.
    static constexpr int kRenameWaitMaxAttempts = 360;
    // Repeats renameRemoteFileAsync, kRenameWaitSeconds apart, while the server answers -1, and
    // returns the first other result. Gives up with 0 and a last error when `stop` becomes true
    // (checked before every attempt and during the pause) or after `maxAttempts` attempts.
    int renameRemoteFileWait(const std::string& folderPath, const std::string& name, const std::string& newName,
                             const std::atomic<bool>* stop = nullptr, int maxAttempts = kRenameWaitMaxAttempts,
                             const RenameWaitSleep& sleep = {});

    // Listing of a folder ("entry" records, the folder's facts in the meta records), asked for
    // gzip. `error` gets a text on failure; `status`, when given, receives 401 for a lost session
    // (whatever form the reply that said so took).
    bool getFileList(const std::string& path, SAXRecordList& records, SAXRecordList& meta, std::string& error,
                     int showHidden = 0, bool fc = false, bool fileState = false, int* status = nullptr);
    // The record of one item; true only when the reply holds exactly one. `absent`, when given,
    // tells a missing item from a failed call: it is set when the server answered (2xx, a reply
    // that parses) without a record, and cleared otherwise.
    bool getFileInfo(const std::string& path, SAXRecord& record, bool* absent = nullptr);
    // What the user may do with the path ("permission" records).
    bool getAccessDetailsForPath(const std::string& path, SAXRecordList& records);

    // Locks. `expiration` is sent when not empty, `relativeExpiration` (seconds) when above 0.
    // The last error is emptied first and holds the server's message after a refusal.
    bool lockFile(const std::string& path, int readLock, const std::string& expiration, int relativeExpiration);
    bool lockFile(const std::string& path, bool readLock, const std::string& expiration, int relativeExpiration);
    bool unlockFile(const std::string& path);

    // A share link for the path ("share" records; the link is "shareurl"). True when a reply was
    // parsed, also one without a link. The link is a bearer secret and never logged.
    bool quickShare(const std::string& path, SAXRecordList& records, SAXRecordList& meta);
    // The user's "profilesettings" records ("email", "displayname").
    bool getProfileSettings(SAXRecordList& records);

    // Metadata sets. These calls report through `error` (written only on failure), never
    // through the last error.
    bool getAvailableMetadataSets(const std::string& path, SAXRecordList& meta, SAXRecordList& sets,
                                  std::string& error);
    bool getAssociatedMetadataSets(const std::string& path, SAXRecordList& meta, SAXRecordList& sets,
                                   std::string& error);
    bool addMetaDatasetToFileObject(const std::string& path, const std::string& setId, std::string& error);
    bool removeMetaDatasetFromFileObject(const std::string& path, const std::string& setId, std::string& error);
    // `values`: form key ("attribute<i>_attributeid", "attribute<i>_value") to value, sent in key order.
    bool saveMetaDataAttributeValues(const std::string& path, const std::string& setId, int attributesTotal,
                                     const std::map<std::string, std::string>& values, std::string& error);

    // Asks the server to send an e-mail; true when it accepted it. `error` as for metadata.
    bool sendEmail(const std::string& from, const std::string& to, const std::string& message,
                   const std::string& subject, const std::string& userId, const std::string& publicShare,
                   const std::string& replyTo, std::string& error);

    // Access-control lists: the entries of one path ("ace", or "inherited_ace" when
    // `listInherited` is "1"; `filter` "users" or "groups"), every list at or below a path
    // ("acl"), and storing one path's list (an XML text sent as it is). applyACL empties the last
    // error and sets none.
    bool getACLS(const std::string& path, const std::string& listInherited, const std::string& filter,
                 SAXRecordList& meta, SAXRecordList& records);
    bool getACLSForPath(const std::string& path, SAXRecordList& meta, SAXRecordList& records);
    bool applyACL(const std::string& path, const std::string& aclText);

    // Favourites: the user's lists of a type ("favoritelist"), and the entries of one list ("entry").
    bool getAllFavoriteLists(const std::string& type, SAXRecordList& records);
    bool getFavoritesInList(const std::string& id, SAXRecordList& records);

private:
    // ---- Remote operations: shared steps ------------------------------------------------------
    struct ExplorerCommand;
    // One "/app/explorer/" command call with its texts (MwConnectorFiles.cpp).
    bool runExplorerCommand(const ExplorerCommand& command);
    // One metadata request: a list call fills `meta` and `sets`, a command call (both null)
    // applies the command-reply rule with `error` as its text (MwConnectorMetadata.cpp).
    struct MetadataCall;
    bool runMetadataCall(const MetadataCall& call, std::string& error, SAXRecordList* meta, SAXRecordList* sets);
    // One "/app/explorer/renamefile" request: the numeric result when `async`, else 1 for the
    // text "1" and 0 for anything else (MwConnectorRename.cpp).
    int renameRequest(const std::string& folderPath, const std::string& name, const std::string& newName,
                      bool async);
    // The authentication gate plus the plain-http check of the session cookies. Logs
    // `notAuthenticatedLine` (when not empty) at error level and, when `error` is given, writes
    // `notAuthenticatedText` into it.
    bool remoteCallAllowed(const std::string& function, const std::string& notAuthenticatedLine,
                           std::string* error = nullptr, const std::string& notAuthenticatedText = "");
    // One GET of `uri` whose reply is a list of `element` records: replaces `records` (and
    // `meta`, when given) and returns true; a lost session or any failure leaves them as they were.
    bool getRecordList(const std::string& function, const std::string& notAuthenticatedLine, const std::string& uri,
                       int timeoutSeconds, const std::string& element, SAXRecordList& records,
                       SAXRecordList* meta = nullptr);
    // One lock-file command ("/core/lock", "/core/unlock"): empties the last error, sends `body`
    // and applies the command-reply rule; `successLine` is traced on success.
    bool lockCommand(const std::string& function, const std::string& uri, const std::string& notAuthenticatedLine,
                     const std::string& body, const std::string& successLine);
    // True, after an error line under `function`, when the reply's body is no answer: the session
    // is gone (takeSessionLost) or the status is another one outside 2xx (an error page, even one
    // in XML).
    // `error`, when given, then gets the text for `operation` ("get filelist").
    bool badReplyStatus(const Poco::Net::HTTPResponse& response, const std::string& function,
                               std::string* error = nullptr, const std::string& operation = "") const;

private:
    // Outcome of the command-reply rule.
    enum class CommandReply { Success, Refused, Unexpected };

    // ---- Building blocks shared by the calls -------------------------------------------------
    bool hasSetting(const std::string& key) const;
    std::string setting(const std::string& key) const;
    // The session for the server URL (HTTPS when the scheme is "https"), with the proxy of
    // `proxySettings` (record 0 of the configuration unless given). Throws on a malformed URL.
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession();
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const SAXRecord& proxySettings,
                                                              bool credentialsEvenIfEmpty);
    // Whether a request carrying secrets (a password or session cookies) may go to the server:
    // always over https; over plain http only to a loopback host or with "allowplainhttp" "1".
    // When refused, logs the reason under `function` and sets the last error.
    bool secretsMayTravel(const std::string& function);
    // The rule of secretsMayTravel alone: logs a refusal under `function`, sets no error.
    bool plainHttpAllowsSecrets(const std::string& function) const;
    // Sends the request. A failure of the TLS handshake is logged and rethrown as a
    // TlsHandshakeException (an SSLException), so that the call's error path can report the
    // bad-certificate error; other exceptions pass unchanged.
    std::ostream& sendRequest(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request);
    // Sets Content-Length and Content-Type, sends the request and writes the body.
    void sendForm(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                  const std::string& body);
    static std::string readAll(std::istream& in);
    static void parseReply(MwXmlHandler& handler, std::istream& in);
    static void parseReply(MwXmlHandler& handler, const std::string& text);
    // Exactly one record with "result" "1" is success; one with another result is a refusal and
    // its "message" becomes the last error; any other count is unexpected.
    CommandReply applyCommandReplyRule(const SAXRecordList& records);
    // True, with the last error set to the bad-certificate text, when `e` is a failed TLS
    // handshake. Calls use it in their exception path.
    bool reportHandshakeFailure(const std::exception& e);
    // Whether the session cookies may be sent: no cookies, or secretsMayTravel.
    bool cookiesMayTravel(const std::string& function);
    void setSessionHeaders(Poco::Net::HTTPRequest& request) const;
    // The client-description items that all sign-in requests send after their own items.
    void addClientDescription(FormBody& body) const;
    std::string clientDisplayName() const;
    void resetSignInFlags();
    // Replaces the session cookies by those of a sign-in reply; throws, changing nothing, when a
    // Set-Cookie header cannot be read.
    void takeSessionCookies(const Poco::Net::HTTPResponse& response);
    // The time-out of a call that allows `s` seconds, or the override when one is set.
    Poco::Timespan seconds(int s) const;

    UploadProgressCallback uploadProgressCallback;
    DownloadProgressCallback downloadProgressCallback;
    bool authenticated = false;
    SAXRecordList configRecords;
    std::vector<Poco::Net::HTTPCookie> cookies;
    bool loginFailed = false;
    std::string lastError;
    std::string lastException;
    std::string userAgent;
    bool twoFactorRequired = false;
    std::string twoFactorToken;
    bool deviceAuthPending = false;
    bool authCodeExpired = false;
    bool reauthorizationRequired = false;
    Poco::FastMutex progressLock;
    std::map<std::string, int> chunkProgress;
    std::string rmcStatus;
    std::string rmcStatusMessage;
    Poco::Timespan timeoutOverride;
    std::atomic<std::uint64_t> downloadedBytes{0};
    // Set by every reply that says the session is gone; see takeSessionLost.
    mutable std::atomic<bool> sessionLost{false};
    // For the calls that read a command reply whatever the status: notes a lost session, by the
    // reply's status and content type.
    void noteSessionLost(const Poco::Net::HTTPResponse& response) const;
    // Notes a lost session when a refusal's message says so ("Invalid session").
    void noteSessionEndedText(const std::string& message) const;
    // Set by every reply that answered a request of the session; see answeredInSession.
    mutable std::atomic<bool> sessionAnswered{false};
    void noteAnswered() const { sessionAnswered = true; }
    // A reply of one command record, read whatever its status: noted as an answer when its status
    // is 2xx and neither the reply nor the record's message (`refusal`, empty on success) says the
    // session ended.
    void noteCommandAnswered(const Poco::Net::HTTPResponse& response, const std::string& refusal) const;
    std::atomic<std::uint64_t> uploadedBytes{0};

    // Transfers ---------------------------------------------------------------------------------
    // Uploads, downloads and file versions. These calls touch no connector state but the atomic
    // byte counters and, under progressLock, chunkProgress: several transfers may run on one
    // connector at once, on different threads. They never set the last error; every failure
    // text goes to their error-text argument. Transfers under a bandwidth limit draw on the
    // process-wide BandwidthLimiter (or the one given to setBandwidthLimiter).
public:
    using SizeCallback = std::function<void(std::int64_t)>;

    // What an upload sent: the size it announced and sent, and the modification time it dated the
    // file with (UTC time value), both as read once before the first byte went. The server records
    // these, whatever the file holds by the time its reply comes.
    struct UploadedFile {
        std::int64_t size = 0;
        std::int64_t modified = 0;
    };

    // Sends the whole file in one multipart POST to "/upload" into `remoteFolder`. The file name
    // is the last component of `namePath` when given, else of `localPath`. True when the server
    // answered 2xx with "OK" or "Succeeded..."; otherwise false with the reason (the server's
    // reply without CR LF pairs, for a refusal) in `errorText`. `ignored` is not used. On true,
    // `sent` (when given) receives what was sent.
    bool uploadFile(const std::string& remoteFolder, const std::string& localPath, std::string& errorText,
                    std::string appName, std::int64_t ignored = -1, std::string namePath = "",
                    UploadedFile* sent = nullptr);
    // Asked just before the last piece goes, with what the upload sends: false stops the upload
    // there, so the server completes nothing, with the reason in the error text it was given.
    using LastPieceCheck = std::function<bool(const UploadedFile& sending, std::string& errorText)>;
    // Sends the file in pieces of at most `pieceSize` bytes, one POST each with its offset and
    // "complete" on the last; an empty file is one empty, complete piece. Under an upload limit the
    // pieces keep their size, their bytes paced grant by grant. `cancel` (may be null) stops it
    // between pieces and between grants. `date`, when
    // given, is the modification date text ("%Y-%m-%d %H:%M:%S", UTC) to send. On true, `sent`
    // (when given) receives what was sent.
    // `serverHas`, when given: in, the bytes from the start of this very file (unchanged since)
    // that the server took in an earlier call cut short, to go on from (0: from the start); out,
    // the bytes from the start the server has taken by the time the call returns. When the server
    // refuses the first piece after them for any reason but an ended session, it kept nothing:
    // the upload starts again from the first piece, said once in the log. `lastPieceCheck`, when
    // set, may stop it before its last piece.
    bool chunkedUploadFile(const std::string& remoteFolder, const std::string& localPath,
                           std::string& errorText, const std::atomic<bool>* cancel, std::string appName,
                           std::int64_t pieceSize, std::string date = "", std::string namePath = "",
                           UploadedFile* sent = nullptr, std::int64_t* serverHas = nullptr,
                           const LastPieceCheck& lastPieceCheck = {});
    // Hands a progress text to the upload progress callback, when one is set.
    void notifyUploadProgress(const std::string& text);
    // A UTC time value (100-ns units since 1582-10-15) as "%Y-%m-%d %H:%M:%S", form-encoded.
    static std::string formatUploadDate(std::int64_t utc);
    // Splits at every '/' and '\': the last piece goes to `name`, each other piece plus '\' is
    // appended to `folder`. An empty path changes nothing.
    static void splitPath(const std::string& path, std::string& name, std::string& folder);

    // Fetches the server file `remotePath` (named `remoteName`) from "/core/downloadfile" into
    // `localPath`, following one redirect. `from`/`to` (-1: open) ask for a byte range; a range
    // reply (206) is written at `from` into a copy of the existing file, and is refused when no
    // range was asked for (here and in the other downloads). The bytes go to a
    // temporary file beside the target that replaces it only when the whole reply arrived: on
    // false the old file is untouched. `status` receives the first reply's HTTP status and
    // `sizeCallback` the announced length of a whole-file download; both may be null.
    bool downloadFile(const std::string& remotePath, const std::string& remoteName, const std::string& localPath,
                      std::string& errorText, const std::string& appName, const std::atomic<bool>* cancel = nullptr,
                      std::int64_t from = -1, std::int64_t to = -1, unsigned int* status = nullptr,
                      const SizeCallback* sizeCallback = nullptr);
    // Fetches any server path (with its query) into `localPath`, the same way, without redirects.
    bool downloadToFile(const std::string& serverPathAndQuery, const std::string& localPath, std::string& errorText);
    // Writes a reply body into `localPath` through a temporary file: `length` bytes (-1: until the
    // reply ends), from its start (`offset` -1) or at `offset` into a copy of the existing file.
    // Under a download limit with a known length the copy goes grant by grant. `name` is handed to
    // the download progress callback.
    bool saveResponseToFile(std::istream& reply, const std::string& localPath, std::int64_t offset,
                            std::int64_t length, std::string& errorText, const std::atomic<bool>* cancel,
                            std::string name);
    // Positions `out` at the absolute `offset` in steps a single seek can express.
    static bool largeFileSeekgOut(std::ostream& out, std::int64_t offset);

    // The stored versions of the file `fileName` in `folderPath`: "version" records (the live
    // version first) and the reply's "meta" records. The lists are replaced only on success.
    bool getVersions(const std::string& folderPath, const std::string& fileName, SAXRecordList& meta,
                     SAXRecordList& versions, std::string& errorText);
    // Make the stored version `versionId` (a version record's "fileid") the live content, or
    // delete it. False, with the server's message in `errorText` and the last error, when the
    // server refuses; false also for a reply that is not exactly one command record.
    bool makeFileVersionLive(const std::string& folderPath, const std::string& fileName,
                             const std::string& versionId, std::string& errorText);
    bool deleteVersion(const std::string& folderPath, const std::string& fileName, const std::string& versionId,
                       std::string& errorText);
    // Saves the content of a stored version into `localPath`, as downloadFile does.
    bool downloadVersionedFile(const std::string& folderPath, const std::string& fileName,
                               const std::string& versionId, const std::string& localPath, std::string& errorText);

    // Whether a download that completes also fsyncs the folder it was saved in (the default). The
    // sync's download cache turns it off: its files are synced, but a cache entry that a crash
    // loses only costs another download, and the folders the files are placed in are synced
    // once per batch by their caller.
    void setSyncFolderAfterDownload(bool sync) { syncFolderAfterDownload = sync; }

    // The limiter this connector's transfers draw on; null restores the process-wide one.
    void setBandwidthLimiter(BandwidthLimiter* limiter) { bandwidthLimiter = limiter; }

private:
    BandwidthLimiter& limiter() const;
    // The rule of secretsMayTravel for the session cookies, with the refusal put into
    // `errorText` instead of the last error.
    bool transferCookiesMayTravel(const std::string& function, std::string& errorText) const;
    // The gate before a transfer request: when not signed in, logs `notAuthenticatedLine` under
    // `function` and puts `notAuthenticatedText` into `errorText`; then transferCookiesMayTravel.
    bool transferAllowed(const std::string& function, const std::string& notAuthenticatedLine,
                         const std::string& notAuthenticatedText, std::string& errorText) const;
    // The reply of a download that is not saved: the error text and log line for its status.
    void failDownloadReply(const std::string& function, const Poco::Net::HTTPResponse& response, std::istream& body,
                           std::string& errorText) const;
    // makeFileVersionLive and deleteVersion, by their endpoint path.
    bool versionCommand(const std::string& path, const std::string& folderPath, const std::string& fileName,
                        const std::string& versionId, std::string& errorText);

    // The connection of this connector's last transfer, kept alive for its next one: a pool gives
    // each of its slots a connector of its own, so each slot keeps one connection between its
    // requests instead of a connection (and a TLS handshake) per file. Transfers running at once
    // on one connector each take a connection of their own; one of them is kept afterwards.
    // takeTransferSession hands out the kept connection, unless the server has closed it or it
    // lay idle too long, else a new session; keepTransferSession keeps a session after an
    // exchange that ended well and left the connection open. After an error the session is
    // simply not kept, so the next request opens a fresh connection.
    std::unique_ptr<Poco::Net::HTTPClientSession> takeTransferSession();
    void keepTransferSession(std::unique_ptr<Poco::Net::HTTPClientSession> session);
    // Sets the time-outs of a session whose connection may already be open (the library applies
    // them to its socket only when it connects).
    static void setTransferTimeout(Poco::Net::HTTPClientSession& session, Poco::Timespan timeout);

    BandwidthLimiter* bandwidthLimiter = nullptr;
    std::atomic<bool> syncFolderAfterDownload{true};
    std::mutex keptSessionLock;
    std::unique_ptr<Poco::Net::HTTPClientSession> keptSession;
    // The connections of the requests, for cutOff; every session openSession makes is in it.
    std::shared_ptr<RequestCutOff> requestCutOff;
    // Transfers end ---------------------------------------------------------------------------
};

}  // namespace Nimbrel
