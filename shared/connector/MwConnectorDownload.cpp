// Downloads: a server file, optionally a byte range of it, following one redirect, saved through
// a temporary file beside the target so that the target name never holds a damaged file.
//
// A redirect gets the session headers (cookies, device description) only when it stays on the
// server's own scheme, host and port; a redirect from https to plain http is refused.
#include <climits>
#include <memory>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "connector/AtomicFileStream.h"
#include "connector/BandwidthLimiter.h"
#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/RemoteOpsSupport.h"
#include "connector/SessionEnd.h"
#include "connector/SocketStreams.h"
#include "connector/StreamCopy.h"
#include "connector/TlsSessionCache.h"

namespace Nimbrel {

namespace {

// The library applies this limit to connecting and to single sends and receives, not to the
// transfer as a whole. A large file may therefore take far longer than 120 seconds as long as data
// keeps arriving.
constexpr int kDownloadTimeoutSeconds = 120;

// Builds the value of the Range header, where -1 leaves an end open and both positions are
// inclusive. From 100 to 199 gives "bytes=100-199", which is 100 bytes, and from 100 with -1 gives
// "bytes=100-". With from at -1 and to at 500 the text is "bytes=-500", which HTTP reads as the
// last 500 bytes.
std::string rangeHeader(std::int64_t from, std::int64_t to) {
    return "bytes=" + (from == -1 ? std::string() : std::to_string(from)) + "-" +
           (to == -1 ? std::string() : std::to_string(to));
}

// Used for the log lines after a finished download. A missing or unreadable file yields 0 instead
// of an exception, so a failed size query cannot turn a completed download into an error.
std::uint64_t localSize(const std::string& path) {
    try {
        Poco::File f(path);
        return f.exists() ? f.getSize() : 0;
    } catch (...) {
        return 0;
    }
}

bool sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

// A part of a file (206) is saved only when a range was asked for: a 206 to a request without
// one holds an unknown piece, which must not take the name of the whole file.
bool isSaveStatus(int status, bool ranged) {
    return status == Poco::Net::HTTPResponse::HTTP_OK ||
           (ranged && status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
}

}  // namespace

// Turns a reply that cannot be saved into errorText. Only 401 marks the session as lost; 403 means
// that the session stands but this file is denied. The body is read for 403 alone.
void MwConnector::failDownloadReply(const std::string& fn, const Poco::Net::HTTPResponse& response,
                                    std::istream& body, std::string& errorText) const {
    const int status = response.getStatus();
    Poco::Logger& log = Poco::Logger::root();
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
        sessionLost = true;
        log.error(fn + " : Invalid Credentials");
        errorText = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
    } else if (status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN) {
        errorText = readAll(body);
        // The server's own explanation goes to the caller in full and the fixed text stands in
        // only for an empty body. The log line below gets the redacted form.
        if (errorText.empty()) errorText = "Failed: File Access Forbidden.";
        log.error(fn + " : Forbidden Access: " + redactXmlText(errorText));
    } else {
        log.error(fn + " : Bad HTTP Status: " + std::to_string(status));
        errorText = "Failed: Bad HTTP Status for Download File";
    }
}

// Fetches the file in one or two requests: the first goes to the server, the second to the target
// of a redirect. Pass -1 for both from and to for the whole file. The caller's status receives the
// code of the first reply only, so a redirected download reports 302 there even when it succeeds.
// It stays untouched if no reply arrives.
bool MwConnector::downloadFile(const std::string& remotePath, const std::string& remoteName,
                               const std::string& localPath, std::string& errorText, const std::string& appName,
                               const std::atomic<bool>* cancel, std::int64_t from, std::int64_t to,
                               unsigned int* status, const SizeCallback* sizeCallback) {
    static const std::string fn = "Nimbrel::MwConnector::downloadFile";
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    auto session = takeTransferSession();
    if (!transferAllowed(fn, "Not authenticated. Cannot get download file",
                         "Failed: No Authentication to Download File", errorText))
        return false;

    std::string uri = "/core/downloadfile?filepath=" + encodeFormValue(remotePath) +
                      "&filename=" + encodeFormValue(remoteName);
    // Names are encoded one by one, since an "&" or "=" inside a file name would otherwise be
    // taken as a separator of the query.
    if (!appName.empty()) uri += "&app=" + encodeFormValue(appName);
    uri += "&redirect=1";
    log.trace(fn + " : Downloading file [" + remoteName + "] in path [" + remotePath + "] to [" + localPath + "]" +
              " HTTP Command: " + uri);

    // One given end is enough to make the request a ranged one. This flag also decides whether 206
    // is accepted and whether the size callback runs.
    const bool ranged = from != -1 || to != -1;
    // Where a reply is written: a whole file (200) from the start of a new file, a range reply
    // (206) at its start into a copy of the existing file.
    auto offsetFor = [&](int replyStatus) -> std::int64_t {
        // The offset follows the reply, not the request. With from at 1000, a 206 is written at
        // byte 1000, but a 200 carries the file from its beginning and must replace it whole.
        return ranged && replyStatus == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT ? from : -1;
    };
    // Shared by the direct and the redirected reply. The parameter from is a session and hides the
    // range start of the same name; offsetFor is defined outside so that it still sees the number.
    auto save = [&](Poco::Net::HTTPClientSession& from, Poco::Net::HTTPResponse& response, std::istream& rs) {
        const std::int64_t length = response.getContentLength64();
        // The length is -1 when the reply announces none, and the callback must cope with that. It
        // is not called for a range, where the length would be that of the piece and not of the
        // file.
        if (!ranged && sizeCallback) (*sizeCallback)(length);
        log.trace(fn + " Begin saving to " + localPath + " Size = " + std::to_string(length));
        // The holder is declared ahead of the call so that a stream placed in it by replyBody
        // lives until saving has ended.
        std::unique_ptr<std::istream> holder;
        if (!saveResponseToFile(replyBody(from, response, rs, holder), localPath,
                                offsetFor(response.getStatus()), length, errorText, cancel, remotePath))
            return false;
        // A sign-in portal's page in place of the file is no answer of the server's.
        if (!isPageReply(response.getContentType())) noteAnswered();
        return true;
    };
    // Gives the time in microseconds and at least 1, so that the speed is never computed from a
    // zero duration.
    auto elapsed = [&] {
        sw.stop();
        return sw.elapsed() > 0 ? sw.elapsed() : 1;
    };

    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, uri);
        if (ranged) request.set("Range", rangeHeader(from, to));
        setTransferTimeout(*session, seconds(kDownloadTimeoutSeconds));
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        if (status) *status = static_cast<unsigned int>(response.getStatus());

        // Only 302 with a Location header counts as a redirect. A 301 or 307, or a 302 without the
        // header, falls to the status check below and fails as a bad status.
        const bool redirected = response.getStatus() == Poco::Net::HTTPResponse::HTTP_FOUND && response.has("Location");
        if (!redirected) {
            if (!isSaveStatus(response.getStatus(), ranged)) {
                failDownloadReply(fn, response, rs, errorText);
                return false;
            }
            // The session may be handed back only after this, because the reply stream still reads
            // from its connection while the file is saved.
            if (!save(*session, response, rs)) return false;
            // Only a reply of announced length was read to its end and leaves the connection
            // ready for the next request.
            if (response.getContentLength64() >= 0 && !response.getChunkedTransferEncoding())
                keepTransferSession(std::move(session));
            const Poco::Timestamp::TimeDiff micros = elapsed();
            const std::uint64_t size = localSize(localPath);
            log.information(fn + " : " + remotePath + " Download time = " + RemoteOps::elapsedSeconds(micros) +
                            " seconds, Size = " + std::to_string(size) + "bytes Speed=" +
                            formatTransferSpeed(size, static_cast<std::uint64_t>(micros)));
            return true;
        }

        const std::string location = response.get("Location");
        log.debug(fn + " : Download redirect to " + location);
        // The first session is given up and not kept, as the body of the redirect reply was not
        // read. From here on neither session nor rs may be used.
        session.reset();
        const Poco::URI server(getServerUrl());
        const Poco::URI target(server, location);
        const std::string scheme = Poco::toLower(target.getScheme());
        // Without this check, any other scheme, such as ftp, would reach the else branch further
        // down and be contacted as plain HTTP.
        if (scheme != "http" && scheme != "https") {
            log.error(fn + " : Redirect to an unsupported location refused: " + location);
            errorText = "Failed: Download redirected to an unsupported location";
            return false;
        }
        // Only the step down is refused. From http to https, or between equal schemes, the
        // redirect goes on.
        if (Poco::icompare(server.getScheme(), "https") == 0 && scheme == "http") {
            log.error(fn + " : Redirect from https to plain http refused: " + location);
            errorText = "Failed: Download redirected from https to an insecure location";
            return false;
        }
        std::unique_ptr<Poco::Net::HTTPClientSession> second;
        if (scheme == "https")
            second = std::make_unique<ResumingHTTPSClientSession>(target.getHost(), target.getPort());
        else
            second = std::make_unique<Poco::Net::HTTPClientSession>(target.getHost(), target.getPort());
        // The first session is gone by now, so a session from openSession supplies the proxy
        // settings. It lives until the end of this statement, long enough for them to be copied.
        // Without this step the second connection would not use the connector's proxy.
        second->setProxyConfig(openSession()->getProxyConfig());

        Poco::Net::HTTPRequest follow(Poco::Net::HTTPMessage::HTTP_1_1);
        // This choice keeps cookies from leaving the server. Any header added to prepareGetRequest
        // reaches the same origin only; what another host needs must be set in the else branch.
        if (sameOrigin(server, target)) {
            prepareGetRequest(follow, target.getPathEtc());
        } else {
            // Another host gets nothing of the session: no cookies, no device description.
            follow.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
            follow.setURI(target.getPathEtc());
            follow.set("User-Agent", userAgent);
        }
        // The range has to be repeated, since the first reply delivered none of the file and the
        // new request knows nothing of the earlier one.
        if (ranged) follow.set("Range", rangeHeader(from, to));
        second->setTimeout(seconds(kDownloadTimeoutSeconds));
        sendRequest(*second, follow);
        Poco::Net::HTTPResponse secondResponse;
        std::istream& srs = second->receiveResponse(secondResponse);
        // Only one redirect is followed: a second one is an error like any status but 200/206.
        if (!isSaveStatus(secondResponse.getStatus(), ranged)) {
            failDownloadReply(fn, secondResponse, srs, errorText);
            return false;
        }
        // The second session is not kept for reuse; it closes when the method ends. It must
        // outlive this call, because srs reads from it.
        if (!save(*second, secondResponse, srs)) return false;
        const Poco::Timestamp::TimeDiff micros = elapsed();
        log.information(fn + " : " + remotePath + " Download time = " + RemoteOps::elapsedSeconds(micros) +
                        " seconds, Speed=" +
                        formatTransferSpeed(localSize(localPath), static_cast<std::uint64_t>(micros)));
        return true;
    } catch (const Poco::Exception& e) {
        // Covers library errors from both requests and from saving. The caller gets the error
        // text, and the file under the target name stays as it was unless the commit had already
        // happened.
        log.error(fn + " : [" + e.displayText() + "] with message [" + e.message() + "]");
        errorText = "Failed: " + e.displayText();
        return false;
    }
}

// A plainer form of downloadFile for a ready path and query, which the caller must already have
// encoded. It has no range, no cancel flag and no size callback, and it does not hand its session
// back for reuse.
bool MwConnector::downloadToFile(const std::string& serverPathAndQuery, const std::string& localPath,
                                 std::string& errorText) {
    static const std::string fn = "Nimbrel::MwConnector::downloadToFile";
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    if (!transferAllowed(fn, "Not authenticated. Cannot get download file",
                         "Failed: No Authentication to Download File", errorText))
        return false;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(request, serverPathAndQuery);
        session->setTimeout(seconds(kDownloadTimeoutSeconds));
        sendRequest(*session, request);
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        // No range was sent, so passing false leaves 200 as the only status whose body is saved.
        if (!isSaveStatus(response.getStatus(), false)) {
            // A redirect is not followed here; 403 has no text of its own in this call.
            if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
                sessionLost = true;
                log.error(fn + " : Invalid Credentials");
                errorText = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
            } else {
                log.error(fn + " : Bad HTTP Status: " + std::to_string(response.getStatus()));
                errorText = "Failed: Bad HTTP Status for Download File";
            }
            return false;
        }
        std::unique_ptr<std::istream> holder;
        // The arguments ask for a new file from its start, without a cancel flag and with an empty
        // name for progress reports.
        return saveResponseToFile(replyBody(*session, response, rs, holder), localPath, -1,
                                  response.getContentLength64(), errorText, nullptr, "");
    } catch (const Poco::Exception& e) {
        log.error(fn + " : [" + e.displayText() + "] with message [" + e.message() + "]");
        errorText = "Failed:" + e.displayText();
        return false;
    }
}

// Writes the reply to a temporary file and gives it the target name only in commit, so every
// earlier return leaves the existing file alone. An offset of -1 starts an empty file, while 0 or
// more writes into a copy of the present one. A length of -1 means that the reply announced none.
// Callers must go by the return value, because errorText can be filled on success too.
bool MwConnector::saveResponseToFile(std::istream& reply, const std::string& localPath, std::int64_t offset,
                                     std::int64_t length, std::string& errorText, const std::atomic<bool>* cancel,
                                     std::string name) {
    static const std::string fn = "Nimbrel::MwConnector::saveResponseToFile";
    Poco::Logger& log = Poco::Logger::root();
    AtomicFileOutputStream file(localPath);
    // Must be set before commit, which is the step it affects.
    file.setSyncFolderOnCommit(syncFolderAfterDownload.load());
    bool positioned = file.isOpen();
    // The existing bytes are copied first and the position is set afterwards. To resume a file of
    // 1000 bytes at offset 1000, the copy supplies bytes 0 to 999 and the reply follows them. If
    // the copy fails, no seek is tried.
    if (positioned && offset != -1) positioned = file.copyExisting() && largeFileSeekgOut(file, offset);
    if (!positioned) {
        log.error(fn + ": Unable to create file for writing:  " + localPath + " (" + file.error() + ")");
        errorText = "Failed: Unable to create local file for writing";
        return false;
    }

    // Both helpers return false so that a caller can log, set the text and leave in one return
    // statement.
    auto cancelled = [&] {
        log.error(fn + " : download canceled by user request...");
        errorText = "Canceled by user";
        return false;
    };
    auto failed = [&] {
        log.error(fn + " : download failed.");
        errorText = "Download failed";
        return false;
    };

    const std::int64_t limit = limiter().getMaxBWLimitForDownload();
    // Pacing needs both a limit and a known length, because the loop counts down the bytes still
    // due. If either is -1, the reply is copied in one pass.
    if (length != -1 && limit != -1) {
        std::int64_t left = length;
        // For a length of 250000 with grants of 100000, 100000 and 50000, left goes to 150000,
        // 50000 and 0. A length of 0 skips the loop and commits an empty file.
        while (left > 0) {
            // Checked before each request for bandwidth, since a run of empty grants never reaches
            // the copy, which otherwise watches the flag.
            if (cancel && cancel->load()) return cancelled();
            const std::int64_t grant = limiter().reserveBW_download(left);
            if (grant <= 0) continue;  // nothing granted this interval: read nothing, ask again
            left -= grant;
            // The first failed or short pass ends the download; nothing of it is kept.
            const int copied = copyStreamWithProgress(reply, file, static_cast<std::uint64_t>(grant), cancel,
                                                      &downloadedBytes, {}, std::string());
            if (copied == COPY_CANCELLED) return cancelled();
            if (copied != COPY_DONE) return failed();
        }
    } else {
        // Only this branch passes on the progress callback and the name. The paced branch hands
        // over an empty callback and shares just the downloadedBytes counter.
        DownloadProgressCallback progress = downloadProgressCallback;
        // Without an announced length the end of the input is the only sign that the body is
        // complete, so the copy runs until then.
        const std::uint64_t wanted = length == -1 ? kUntilEndOfInput : static_cast<std::uint64_t>(length);
        const int copied = copyStreamWithProgress(reply, file, wanted, cancel, &downloadedBytes, progress, name);
        if (copied == COPY_CANCELLED) return cancelled();
        if (copied != COPY_DONE) return failed();
    }

    // A finished copy is not yet a saved file. Success may be reported only after this step, and a
    // failure here fails the whole download.
    if (!file.commit()) {
        log.error(fn + ": Unable to save " + localPath + ": " + file.error());
        errorText = "Failed: Unable to save local file: " + file.error();
        return false;
    }
    // The file is already saved at this point. The text is a notice that the limit could not be
    // applied, and the method still returns true.
    if (length == -1 && limit != -1) {
        log.information(fn + ": Bandwidth limits not used for download of file :  " + localPath);
        errorText = "Bandwidth limits not used, since content length not present in HTTP response header";
    }
    return true;
}

// Moves the write position to offset in steps of at most INT_MAX. For 5000000000 these are
// 2147483647, 2147483647 and 705032706. An offset of 0 or below leaves the position at the start.
bool MwConnector::largeFileSeekgOut(std::ostream& out, std::int64_t offset) {
    try {
        // Error flags from earlier use must go first, because seekp does nothing on a stream that
        // is marked as failed.
        out.clear();
        out.seekp(0, std::ios_base::beg);
        while (offset > 0) {
            const std::int64_t step = std::min<std::int64_t>(offset, INT_MAX);
            out.seekp(static_cast<std::streamoff>(step), std::ios_base::cur);
            if (out.fail() || out.bad()) return false;
            offset -= step;
        }
        // Catches a failure of the first seek when the loop did not run, as with an offset of 0.
        return !out.fail();
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Nimbrel::MwConnectorlargeFileSeekgOut" + std::string("Exception ") +
                                   e.displayText());
        return false;
    } catch (const std::exception&) {
        Poco::Logger::root().error("Nimbrel::MwConnectorlargeFileSeekgOut" + std::string("std::exception "));
        return false;
    }
}

}  // namespace Nimbrel
