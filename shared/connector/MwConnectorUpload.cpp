// Uploads: the whole file in one multipart POST, or in pieces with their offsets.
//
// The multipart body has one part, "filedata", whose boundary is random for every request, so
// that no file can contain it and be cut short by the server's parser. The file name goes into
// the part header with '"', CR and LF percent-escaped, as browsers send them.
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "connector/BandwidthLimiter.h"
#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/RemoteOpsSupport.h"
#include "connector/SessionEnd.h"
#include "connector/SocketStreams.h"
#include "connector/StreamCopy.h"
#include "connector/UploadSource.h"

namespace Nimbrel {

namespace {

constexpr int kSingleUploadTimeoutSeconds = 120;
constexpr int kPieceTimeoutSeconds = 300;

std::string randomBoundary() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string b(27, '-');
    for (int i = 0; i < 32; ++i) b += hex[rng() % 16];
    return b;
}

std::string escapeHeaderFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

struct Multipart {
    std::string boundary = randomBoundary();
    std::string opening(const std::string& fileName) const {
        return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"filedata\"; filename=\"" +
               escapeHeaderFileName(fileName) + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
    }
    std::string closing() const { return "\r\n--" + boundary + "--\r\n"; }
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

// The server took the file: a 2xx status with "OK" or "Succeeded..." as the body. Any other body
// ("TOKEN expired", an error page) is a refusal whatever the status.
bool uploadAccepted(int status, const std::string& body) {
    if (status < 200 || status > 299) return false;
    const std::string text = Poco::trim(body);
    return text == "OK" || text.rfind("Succeeded", 0) == 0;
}

// A refusal that is the word that the session is gone (SessionEnd.h). The server's own refusal of
// the file ("Failed: ..."; the disk quota, refused with a 403) says nothing of the session.
bool uploadRefusalEndsSession(int status, const std::string& contentType, const std::string& body) {
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED || saysSessionEnded(body)) return true;
    const std::string text = Poco::trim(body);
    if (text.rfind("Failed", 0) == 0 || text.find("TDNX-01415-00103") != std::string::npos) return false;
    return replyEndsSession(status, contentType);
}

std::string refusalText(int status, const std::string& body) {
    std::string text = stripCrLf(body);
    if (text.empty()) text = "Failed: Bad HTTP Status " + std::to_string(status) + " for Upload File";
    return text;
}

// Reads the reply of an upload request; logs it at trace level and returns the body.
std::string receiveUploadReply(Poco::Net::HTTPClientSession& session, const std::string& fn, int& status,
                               std::string& contentType) {
    Poco::Net::HTTPResponse response;
    std::istream& rs = session.receiveResponse(response);
    status = response.getStatus();
    contentType = response.getContentType();
    // (A reply that closes the connection makes the session reconnect for its next request.)
    std::string remark;
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        remark = fn + " : Invalid Credentials : " + std::to_string(status) + " : ";
    else if (status != Poco::Net::HTTPResponse::HTTP_OK)
        remark = fn + " : Bad HTTP Status : " + std::to_string(status) + " : ";
    std::string body;
    Poco::StreamCopier::copyToString(rs, body);
    Poco::Logger& log = Poco::Logger::root();
    if (log.trace()) log.trace(remark + fn + " : Response String : [" + redactXmlText(body) + "]");
    return body;
}

}  // namespace

std::string MwConnector::formatUploadDate(std::int64_t utc) {
    const Poco::Timestamp ts = Poco::Timestamp::fromUtcTime(utc);
    return encodeFormValue(Poco::DateTimeFormatter::format(ts, "%Y-%m-%d %H:%M:%S"));
}

void MwConnector::splitPath(const std::string& path, std::string& name, std::string& folder) {
    if (path.empty()) return;
    std::string piece;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            folder += piece + '\\';
            piece.clear();
        } else {
            piece += c;
        }
    }
    name = piece;
}

void MwConnector::notifyUploadProgress(const std::string& text) {
    UploadProgressCallback cb = uploadProgressCallback;
    if (cb) cb(text);
}

bool MwConnector::uploadFile(const std::string& remoteFolder, const std::string& localPath,
                             std::string& errorText, std::string appName, std::int64_t, std::string namePath,
                             UploadedFile* sent) {
    static const std::string fn = "Nimbrel::MwConnector::uploadFile";
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    auto session = takeTransferSession();
    if (!transferAllowed(fn, "Not authenticated. Cannot upload file", "Failed: No Authentication to Upload File",
                         errorText))
        return false;
    log.trace(fn + " : Upload file [" + localPath + "] to [" + remoteFolder + "]");
    try {
        UploadSource source(localPath);
        const UploadSource::Outcome looked = source.look();
        if (looked != UploadSource::Outcome::sent) {
            errorText = looked == UploadSource::Outcome::gone ? "Failed: File not found: " + localPath
                                                              : UploadSource::failureText(looked);
            return false;
        }
        // The file is sent as long as it was when looked at; one that shrinks while it is read
        // fails the upload rather than sending a body shorter than announced.
        const std::int64_t size = source.size();
        const std::int64_t modified = source.modified();
        // `grant`: the bytes that may go now; all of them without a limit. Under a limit the first
        // grant comes before the request, so that no request waits at the server for a body the
        // limit holds back.
        std::int64_t grant = size;
        if (limiter().getMaxBWLimitForUpload() != -1 && size > 0) {
            grant = 0;
            while (grant <= 0) grant = limiter().reserveBW_upload(size);
        }
        const std::string date = formatUploadDate(modified);
        const std::string uri = "/upload?appname=" + encodeFormValue(appName) + "&path=" +
                                encodeFormValue(remoteFolder) + "&expandzip=0" + "&date=" + date + "&overwrite=1" +
                                "&filesize=" + std::to_string(size) + "&complete=1";

        std::string fileName, folder;
        splitPath(namePath.empty() ? localPath : namePath, fileName, folder);
        const Multipart multipart;
        const std::string opening = multipart.opening(fileName);
        const std::string closing = multipart.closing();

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri, Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(request, uri);
        request.setContentType(multipart.contentType());
        request.setContentLength64(static_cast<Poco::Int64>(opening.size() + closing.size()) + size);
        request.setChunkedTransferEncoding(false);
        setTransferTimeout(*session, seconds(kSingleUploadTimeoutSeconds));

        std::ostream& body = sendRequest(*session, request);
        body << opening;
        body.flush();
        // The file bytes go to the socket in whole blocks; the request stream has sent the
        // headers and the opening, and sends the closing after them. The file is open only while
        // a grant of it is read (UploadSource.h): never while the connection is made, the limit
        // holds the upload back or the server answers. One that cannot be read now, or is no
        // longer the file looked at, ends the request short, and the server keeps nothing of it.
        SocketOutputStream data(*session);
        UploadSource::Outcome result = UploadSource::Outcome::sent;
        for (std::int64_t done = 0;;) {
            result = source.send(data, done, grant, &uploadedBytes);
            done += grant;
            if (result != UploadSource::Outcome::sent || done >= size) break;
            // Nothing granted in an interval: nothing goes, and the limiter is asked again.
            grant = 0;
            while (grant <= 0) grant = limiter().reserveBW_upload(size - done);
        }
        if (result != UploadSource::Outcome::sent) {
            // Stop here: the server sees a body shorter than announced and keeps nothing.
            errorText = UploadSource::failureText(result);
            log.error(fn + ": Excception occured during upload of file :  " + localPath + "Exception Details - " +
                      errorText);
            return false;
        }
        body << closing;
        if (!body) {
            errorText = "Failed: Sending File for upload";
            return false;
        }

        int status = 0;
        std::string contentType;
        const std::string reply = receiveUploadReply(*session, fn, status, contentType);
        if (!uploadAccepted(status, reply)) {
            if (uploadRefusalEndsSession(status, contentType, reply)) sessionLost = true;
            errorText = refusalText(status, reply);
            return false;
        }
        noteAnswered();
        log.debug(fn + " : File " + localPath + " with size: " + std::to_string(size) + " uploaded successfully ");
        if (sent) *sent = UploadedFile{size, modified};
        keepTransferSession(std::move(session));
        sw.stop();
        const Poco::Timestamp::TimeDiff elapsed = sw.elapsed() > 0 ? sw.elapsed() : 1;
        log.information(fn + " Elapsed time = " + RemoteOps::elapsedSeconds(elapsed) +
                        " secs, Size = " + std::to_string(size) + ", Speed=" +
                        formatTransferSpeed(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(elapsed)));
        return true;
    } catch (const Poco::Exception& e) {
        log.error(fn + " : [" + e.displayText() + "] with message [" + e.message() + "]");
        errorText = "Failed: " + e.displayText();
        return false;
    } catch (...) {
        log.error(fn + " Unknown Exception");
        errorText = "Failed: Unknown Exception";
        return false;
    }
}

bool MwConnector::chunkedUploadFile(const std::string& remoteFolder, const std::string& localPath,
                                    std::string& errorText, const std::atomic<bool>* cancel,
                                    std::string appName, std::int64_t pieceSize, std::string date,
                                    std::string namePath, UploadedFile* sent, std::int64_t* serverHas,
                                    const LastPieceCheck& lastPieceCheck) {
    static const std::string fn = "Nimbrel::MwConnector::chunkedUploadFile";
    Poco::Logger& log = Poco::Logger::root();
    Poco::Stopwatch sw;
    sw.start();
    openSession();  // a malformed server URL reaches the caller from here, before anything else

    std::string fileName, folder;
    splitPath(namePath.empty() ? localPath : namePath, fileName, folder);
    const std::string datePath = namePath.empty() ? localPath : namePath;
    if (!transferAllowed(fn, "Not authenticated. Cannot upload file", "Failed: No Authentication to Upload File",
                         errorText))
        return false;
    log.trace(fn + " : chunked Upload file [" + localPath + "] to [" + remoteFolder + "]");

    const std::string key =
        remoteFolder + (!remoteFolder.empty() && remoteFolder.back() == '/' ? "" : "/") + fileName;
    bool result = true;
    try {
        std::int64_t offset = 0;
        std::int64_t total = 0;
        std::int64_t modified = 0;
        // A file that is not there or cannot be read fails before anything is sent.
        UploadSource source(localPath);
        if (source.look() != UploadSource::Outcome::sent) {
            errorText = "Failed: Opening File for upload";
            return false;
        }
        total = source.size();
        if (date.empty()) {
            modified =
                namePath.empty() ? source.modified() : Poco::File(datePath).getLastModified().utcTime();
            date = formatUploadDate(modified);
        } else {
            int zone = 0;
            Poco::DateTime given;
            if (Poco::DateTimeParser::tryParse("%Y-%m-%d %H:%M:%S", date, given, zone))
                modified = given.timestamp().utcTime();
            date = encodeFormValue(date);  // plain text like the computed one, encoded the same
        }
        std::int64_t left = total;
        // An upload an ended session cut goes on from the last piece the server took. Whether the
        // server still keeps those pieces is known only from its answer to the next one.
        bool resumed = false;
        if (serverHas && *serverHas > 0 && *serverHas < total) {
            offset = *serverHas;
            left = total - offset;
            resumed = true;
            log.information(fn + " : " + localPath + " goes on from " + std::to_string(offset) + " of " +
                            std::to_string(total) + " bytes, which the server took before its session ended");
        } else if (serverHas) {
            *serverHas = 0;
        }
        const std::int64_t limit = limiter().getMaxBWLimitForUpload();
        if (pieceSize <= 0) pieceSize = total > 0 ? total : 1;
        char sizeText[64];
        std::snprintf(sizeText, sizeof sizeText, "%f", static_cast<double>(total));

        bool sentAny = false;
        for (;;) {
            // An empty file still goes out once, as one empty and complete piece.
            if (left == 0 && sentAny) break;
            if (cancel && cancel->load()) {
                log.error(fn + " : upload canceled by user request...");
                errorText = "Canceled by user";
                result = false;
                break;
            }
            std::int64_t piece = std::min(left, pieceSize);
            {
                Poco::FastMutex::ScopedLock lock(progressLock);
                const int percent = total > 0 ? static_cast<int>(offset * 100 / total) : 0;
                chunkProgress[key] = percent;
                const std::uint64_t micros = static_cast<std::uint64_t>(std::max<Poco::Int64>(sw.elapsed(), 1));
                notifyUploadProgress("|RUNNING|NAME:" + key + "|PROGRESS:" + std::to_string(percent) +
                                     "|SIZE:" + sizeText + "|SPEED:" +
                                     formatTransferSpeed(static_cast<std::uint64_t>(total - left), micros));
            }
            // Under a limit a piece keeps its size and its body is paced grant by grant, so that
            // pieces do not shrink to the limiter's small steps; the first grant comes before the
            // request, so nothing goes out while nothing is granted.
            std::int64_t granted = piece;
            if (limit != -1 && piece > 0) {
                granted = limiter().reserveBW_upload(piece);
                if (granted <= 0) continue;  // nothing granted: no empty request, ask again
            }
            left -= piece;
            const bool complete = left == 0;
            if (complete && lastPieceCheck && !lastPieceCheck(UploadedFile{total, modified}, errorText)) {
                log.information(fn + " : " + key + " not completed: " + errorText);
                result = false;
                break;
            }
            if (complete) {
                Poco::FastMutex::ScopedLock lock(progressLock);
                chunkProgress[key] = 100;
                notifyUploadProgress("|RUNNING|NAME:" + key + "|PROGRESS:100|SIZE:" + sizeText + "|SPEED:0");
            }
            log.trace(fn + " : Chunk [" + std::to_string(offset) + "] to [" + std::to_string(offset + piece) + "]" +
                      " Complete: " + (complete ? "1" : "0"));

            const std::string uri = "/upload?appname=" + encodeFormValue(appName) + "&path=" +
                                    encodeFormValue(remoteFolder) + "&expandzip=0" +
                                    "&offset=" + std::to_string(offset) + (complete ? "&complete=1" : "&complete=0") +
                                    "&date=" + date + "&overwrite=1" + "&filesize=" + std::to_string(total);
            const Multipart multipart;
            const std::string opening = multipart.opening(fileName);
            const std::string closing = multipart.closing();
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri, Poco::Net::HTTPMessage::HTTP_1_1);
            preparePostRequest(request, uri);
            request.setContentType(multipart.contentType());
            request.setContentLength64(static_cast<Poco::Int64>(opening.size() + closing.size()) + piece);
            request.setChunkedTransferEncoding(false);
            auto session = takeTransferSession();
            setTransferTimeout(*session, seconds(kPieceTimeoutSeconds));

            std::ostream& body = sendRequest(*session, request);
            body << opening;
            body.flush();
            // The file is open only while a grant of it is read (UploadSource.h): not from piece to
            // piece, not while the limit holds the piece back, not while the server answers. Every
            // piece reads the file the upload looked at; one put in its place meanwhile ends the
            // upload short, and the next scan finds it and sends it anew.
            SocketOutputStream data(*session);
            UploadSource::Outcome copied = source.send(data, offset, granted, &uploadedBytes);
            bool cancelled = false;
            for (std::int64_t sent = granted; copied == UploadSource::Outcome::sent && sent < piece;) {
                if (cancel && cancel->load()) {
                    cancelled = true;
                    break;
                }
                const std::int64_t grant = limiter().reserveBW_upload(piece - sent);
                if (grant <= 0) continue;
                copied = source.send(data, offset + sent, grant, &uploadedBytes);
                sent += grant;
            }
            if (cancelled) {
                // The server sees a piece shorter than announced and keeps nothing of it.
                log.error(fn + " : upload canceled by user request...");
                errorText = "Canceled by user";
                result = false;
                break;
            }
            if (copied != UploadSource::Outcome::sent) {
                errorText = UploadSource::failureText(copied);
                log.error(fn + " : piece at " + std::to_string(offset) + " of " + localPath +
                          " not sent: " + errorText);
                result = false;
                break;
            }
            body << closing;
            if (!body) {
                errorText = "Failed: Sending File for upload";
                result = false;
                break;
            }
            int status = 0;
            std::string contentType;
            const std::string reply = receiveUploadReply(*session, fn, status, contentType);
            sentAny = true;
            if (!uploadAccepted(status, reply)) {
                const bool ended = uploadRefusalEndsSession(status, contentType, reply);
                if (ended) sessionLost = true;
                if (resumed && !ended) {
                    // The server kept nothing across the sessions: the only way on is from the start.
                    log.warning(fn + " : The server kept nothing of the upload of " + localPath +
                                " across its sessions (the piece at " + std::to_string(offset) +
                                " was refused: " + redactXmlText(stripCrLf(reply)) +
                                "): it starts again from its first piece");
                    resumed = false;
                    offset = 0;
                    left = total;
                    if (serverHas) *serverHas = 0;
                    continue;  // the next piece opens the file again, at its start
                }
                errorText = refusalText(status, reply);
                result = false;
                break;
            }
            noteAnswered();
            resumed = false;
            if (serverHas) *serverHas = offset + piece;
            keepTransferSession(std::move(session));
            if (complete) {
                log.debug(fn + " : File " + localPath + " with size " + std::to_string(total) +
                          " uploaded successfully ");
                if (sent) *sent = UploadedFile{total, modified};
                sw.stop();
                const Poco::Timestamp::TimeDiff elapsed = sw.elapsed() > 0 ? sw.elapsed() : 1;
                log.information(fn + " : " + key + " Elapsed time = " + RemoteOps::elapsedSeconds(elapsed) +
                                " secs, Size = " + std::to_string(total) + ", Speed=" +
                                formatTransferSpeed(static_cast<std::uint64_t>(total),
                                                    static_cast<std::uint64_t>(elapsed)));
            }
            offset += piece;
        }
    } catch (const Poco::Exception& e) {
        log.error(fn + " : [" + e.displayText() + "] with message [" + e.message() + "]");
        errorText = "Failed: " + e.displayText();
        result = false;
    } catch (const std::exception& e) {
        log.error(fn + " Exception [" + std::string(e.what()) + "] caught ");
        errorText = "Failed: " + std::string(e.what());
        result = false;
    } catch (...) {
        log.error(fn + " Unknown Exception");
        errorText = "Failed: Unknown Exception";
        result = false;
    }
    {
        Poco::FastMutex::ScopedLock lock(progressLock);
        if (!key.empty()) chunkProgress.erase(key);
    }
    return result;
}

}  // namespace Nimbrel
