// File transfers: "/upload" (multipart, in one request or in pieces at offsets),
// "/core/downloadfile" (whole or by Range, optionally redirected to "/storage/download"), and the
// control calls tests use to read stored files and change the transfer settings.
//
//   POST /upload?appname&path=<folder>&offset=<n>&complete=0|1&date&overwrite&filesize
//        Body: multipart/form-data with the boundary of its Content-Type; the part with a
//        filename carries the bytes (the name's %22, %0D and %0A are decoded). Each piece is
//        written at its offset into a file on disk; complete=1 checks the size against
//        "filesize" and stores the file, keeping the old content as a stored version and
//        stamping a new version. "date" ("%Y-%m-%d %H:%M:%S", UTC) is required on every piece;
//        an existing file is replaced only with "overwrite=1". Replies: "OK" for a piece,
//        "Succeeded" for a complete file, "Failed: ..." with a 4xx status otherwise. Under a
//        storage quota (control API) an upload that would take the owner's files past it is
//        refused with 403 and a text naming the "Disk Usage": at its first piece when it
//        announces its "filesize", and when it completes.
//   GET  /core/downloadfile?filepath=<file path>&filename=<name>[&redirect=1]
//        "filepath" names the file (or its folder, then "filename" the file in it). 200 with
//        Content-Length (or chunked, or until the connection closes: see the settings), 206 for
//        a Range ("a-b", "a-", "-n"),
//        416 for a range outside the file, 404 for no file.
//   GET  /storage/download?ticket=<t>  the target of a redirect; no session needed.
//
// Control API:
//   GET  /_test/file?path=P      the file's bytes (404 when there is none)
//   PUT  /_test/file?path=P&modified=S  creates or replaces the file with the request body
//   GET  /_test/fileinfo?path=P  "size N", "version V", "modified S", "stored K" (earlier
//                                versions) and "ondisk 0|1", one per line; 404 when missing
//   POST /_test/remove?path=P    removes a file or folder (with its stored versions)
//   POST /_test/transfers        redirect (base URL, e.g. http://localhost:<port>; empty: off),
//                                chunked ("1": file bodies without Content-Length, chunked),
//                                untilclose ("1": every API reply without Content-Length and
//                                not chunked, its body ending when the server closes the
//                                connection; over TLS after a close_notify, except for a
//                                scripted "short" reply, which ends without one),
//                                memorylimit (bytes above which uploads stay on disk),
//                                quota (bytes each owner's files may take in all; "-1": none)
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Net/MediaType.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include "Endpoints.h"
#include "RemoteOpsSupport.h"
#include "TransferEndpoints.h"

namespace testserver {

namespace {

constexpr std::size_t kBlock = 1 << 20;

std::int64_t int64Param(const Call& call, const std::string& name, std::int64_t fallback) {
    Poco::Int64 v = fallback;
    if (!call.has(name) || !Poco::NumberParser::tryParse64(call.param(name), v)) return fallback;
    return v;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string decodeHeaderName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size()) {
            const std::string code = Poco::toUpper(name.substr(i + 1, 2));
            if (code == "22" || code == "0D" || code == "0A") {
                out += code == "22" ? '"' : code == "0D" ? '\r' : '\n';
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

// Reads one multipart/form-data body from the exchange: the part headers, then the part's data
// up to the first occurrence of the delimiter, handed on block by block.
class MultipartReader {
public:
    MultipartReader(StreamExchange& ex, const std::string& boundary)
        : ex_(ex), dashBoundary_("--" + boundary), delimiter_("\r\n--" + boundary), buf_(new char[kBlock * 2]),
          size_(kBlock * 2) {}

    // The value of the filename parameter of the first part; false when the body does not
    // start a part.
    bool readPartHeaders(std::string& fileName) {
        // The first delimiter has no CR LF before it; a preamble is skipped.
        for (;;) {
            const char* at = find(dashBoundary_);
            if (at) {
                start_ = static_cast<size_t>(at - buf_.get()) + dashBoundary_.size();
                break;
            }
            if (eof_) return false;
            keepTail(dashBoundary_.size());
            fill();
        }
        for (;;) {
            const char* end = find("\r\n\r\n");
            if (end) {
                const std::string headers(static_cast<const char*>(buf_.get() + start_), end);
                start_ = static_cast<size_t>(end - buf_.get()) + 4;
                const auto pos = headers.find("filename=\"");
                if (pos == std::string::npos) return false;
                const auto close = headers.find('"', pos + 10);
                if (close == std::string::npos) return false;
                fileName = decodeHeaderName(headers.substr(pos + 10, close - pos - 10));
                return true;
            }
            if (eof_ || end_ - start_ > 65536) return false;
            fill();
        }
    }

    // Hands the part's data to `sink` (data, size) until the delimiter; false when the body
    // ends before it or the sink refuses.
    template <typename Sink>
    bool readData(Sink sink) {
        for (;;) {
            const char* at = find(delimiter_);
            if (at) {
                const size_t n = static_cast<size_t>(at - buf_.get()) - start_;
                if (n > 0 && !sink(buf_.get() + start_, n)) return false;
                start_ += n + delimiter_.size();
                return true;
            }
            // Everything but a tail that could begin the delimiter is data.
            const size_t have = end_ - start_;
            if (have >= delimiter_.size()) {
                const size_t n = have - (delimiter_.size() - 1);
                if (!sink(buf_.get() + start_, n)) return false;
                start_ += n;
            }
            if (eof_) return false;
            fill();
        }
    }

private:
    const char* find(const std::string& what) const {
        return static_cast<const char*>(
            ::memmem(buf_.get() + start_, end_ - start_, what.data(), what.size()));
    }
    void keepTail(size_t keep) {
        if (end_ - start_ > keep) start_ = end_ - keep;
    }
    void fill() {
        if (start_ > 0) {
            std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (end_ == size_) {
            std::unique_ptr<char[]> bigger(new char[size_ * 2]);
            std::memcpy(bigger.get(), buf_.get(), end_);
            buf_ = std::move(bigger);
            size_ *= 2;
        }
        const size_t n = ex_.read(buf_.get() + end_, size_ - end_);
        if (n == 0) eof_ = true;
        end_ += n;
    }

    StreamExchange& ex_;
    std::string dashBoundary_;
    std::string delimiter_;
    // Not zeroed: a small upload touches only the pages it fills.
    std::unique_ptr<char[]> buf_;
    size_t size_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

// Whether storing `size` bytes at `target` (replacing a file there) takes the files of the
// target's owner past the storage quota. Call with the state locked.
bool overQuota(ServerState& state, const std::string& target, std::uint64_t size) {
    const std::int64_t quota = state.transfers.settings.quotaBytes;
    if (quota < 0) return false;
    std::uint64_t used = 0;
    for (const auto& [path, node] : state.files.walk("/" + ownerOf(target)))
        if (!node->folder) used += node->size();
    if (const FileNode* old = state.files.find(target); old && !old->folder) used -= old->size();
    return used + size > static_cast<std::uint64_t>(quota);
}

const char* const kQuotaRefusal = "Failed: Disk Usage would exceed the storage quota of the user";

void fail(StreamExchange& ex, int status, const std::string& text) {
    ex.drain();
    ex.reply(Reply::text(status, text + "\r\n"));
}

void upload(StreamExchange& ex, ServerState& state) {
    const Call& call = ex.call();
    std::string boundary;
    try {
        boundary = Poco::Net::MediaType(call.headers.get("Content-Type", "")).getParameter("boundary");
    } catch (const Poco::Exception&) {
    }
    if (boundary.empty()) return fail(ex, 400, "Failed: Not a multipart upload");
    const std::string folder = call.param("path");
    const std::int64_t offset = int64Param(call, "offset", 0);
    const bool complete = call.param("complete", "1") == "1";
    const std::int64_t fileSize = int64Param(call, "filesize", -1);
    if (offset < 0) return fail(ex, 400, "Failed: Bad offset");
    // The upload always dates the file; a missing date, or one encoded twice, is a client fault.
    std::int64_t modified = 0;
    if (!parseServerTime(call.param("date"), modified))
        return fail(ex, 400, "Failed: Invalid date: " + call.param("date"));

    MultipartReader reader(ex, boundary);
    std::string name;
    if (!reader.readPartHeaders(name)) return fail(ex, 400, "Failed: Malformed multipart body");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail(ex, 400, "Failed: Bad file name");
    const std::string target = joinPath(folder, name);

    std::shared_ptr<PendingUpload> pending;
    // A refusal drains the rest of the body, which may take long: never with the state locked.
    int refusal = 0;
    std::string refusalText;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const FileNode* parent = state.files.find(folder);
        const std::string key = ex.call().user + "\n" + target;
        auto it = state.transfers.uploads.find(key);
        if (!parent || !parent->folder) {
            refusal = 404;
            refusalText = "Failed: Folder does not exist: " + folder;
        } else if (offset == 0 && fileSize >= 0 && overQuota(state, target, static_cast<std::uint64_t>(fileSize))) {
            refusal = 403;
            refusalText = kQuotaRefusal;
        } else if (offset == 0) {
            if (it != state.transfers.uploads.end()) state.transfers.uploads.erase(it);
            pending = std::make_shared<PendingUpload>();
            // A small file sent whole is put together in memory; pieces and large files go
            // into a file on disk.
            const bool small = complete && ex.contentLength() >= 0 &&
                               static_cast<std::uint64_t>(ex.contentLength()) <= state.transfers.settings.memoryLimit;
            if (!small) {
                pending->path = state.transfers.newDataPath();
                pending->fd = ::open(pending->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            }
            if (pending->inMemory() || pending->fd >= 0) {
                state.transfers.uploads[key] = pending;
            } else {
                refusal = 500;
                refusalText = "Failed: Cannot store the upload";
            }
        } else if (it == state.transfers.uploads.end() ||
                   static_cast<std::uint64_t>(offset) > it->second->received) {
            refusal = 409;
            refusalText = "Failed: Unexpected offset " + std::to_string(offset);
        } else {
            pending = it->second;
        }
    }
    if (refusal != 0) return fail(ex, refusal, refusalText);

    std::int64_t at = offset;
    const bool ended = reader.readData([&](const char* data, size_t n) {
        if (pending->inMemory()) {
            pending->memory.append(data, n);  // one request from offset 0: always at the end
            at += static_cast<std::int64_t>(n);
            return true;
        }
        while (n > 0) {
            const ssize_t w = ::pwrite(pending->fd, data, n, static_cast<off_t>(at));
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
            at += w;
        }
        return true;
    });
    if (!ended) return fail(ex, 400, "Failed: The upload ended before its closing delimiter");
    ex.drain();

    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string key = ex.call().user + "\n" + target;
    auto it = state.transfers.uploads.find(key);
    if (it == state.transfers.uploads.end() || it->second != pending)
        return ex.reply(Reply::text(409, "Failed: The upload was restarted\r\n"));
    // Bytes after the end of this piece belong to an earlier attempt.
    if (!pending->inMemory() && ::ftruncate(pending->fd, static_cast<off_t>(at)) != 0)
        return ex.reply(Reply::text(500, "Failed: Cannot store the upload\r\n"));
    pending->received = static_cast<std::uint64_t>(at);
    if (!complete) return ex.reply(Reply::text(200, "OK\r\n"));

    state.transfers.uploads.erase(it);
    if (fileSize >= 0 && static_cast<std::uint64_t>(fileSize) != pending->received) {
        if (!pending->inMemory()) {
            ::close(pending->fd);
            ::unlink(pending->path.c_str());
        }
        return ex.reply(Reply::text(409, "Failed: Size mismatch: got " + std::to_string(pending->received) +
                                             " bytes, expected " + std::to_string(fileSize) + "\r\n"));
    }
    if (overQuota(state, target, pending->received)) {
        if (!pending->inMemory()) {
            ::close(pending->fd);
            ::unlink(pending->path.c_str());
        }
        return ex.reply(Reply::text(403, std::string(kQuotaRefusal) + "\r\n"));
    }
    FileBytes bytes;
    if (pending->inMemory()) {
        bytes.content = std::move(pending->memory);
    } else if (pending->received > state.transfers.settings.memoryLimit) {
        bytes.blob = std::make_shared<Blob>(pending->path, pending->received);
    } else {
        bytes.content.resize(pending->received);
        if (::pread(pending->fd, bytes.content.data(), bytes.content.size(), 0) !=
            static_cast<ssize_t>(bytes.content.size())) {
            ::close(pending->fd);
            ::unlink(pending->path.c_str());
            return ex.reply(Reply::text(500, "Failed: Cannot store the upload\r\n"));
        }
        ::unlink(pending->path.c_str());
    }
    if (!pending->inMemory()) ::close(pending->fd);
    pending->fd = -1;

    FileNode* node = state.files.find(target);
    if (node && node->folder) return ex.reply(Reply::text(409, "Failed: A folder has that name\r\n"));
    if (node && call.param("overwrite") != "1") return ex.reply(Reply::text(409, "Failed: File exists\r\n"));
    if (node) {
        StoredVersion old;
        old.fileId = versionId(*node);
        old.number = node->version;
        old.bytes = node->bytes();
        old.modified = node->modified;
        old.createdBy = ownerOf(target);
        old.versionedOn = std::time(nullptr);
        node->history.push_back(std::move(old));
        ++node->version;
        state.files.touch(*node);
    } else {
        node = state.files.putFile(target, "", modified);
        if (!node) return ex.reply(Reply::text(400, "Failed: Bad path\r\n"));
    }
    node->content = std::move(bytes.content);
    node->blob = bytes.blob;
    node->modified = modified;
    ex.reply(Reply::text(200, "Succeeded\r\n"));
}

void download(StreamExchange& ex, ServerState& state) {
    const Call& call = ex.call();
    FileBytes bytes;
    std::string redirect;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const FileNode* node = state.files.find(call.param("filepath"));
        if (node && node->folder) node = state.files.find(joinPath(call.param("filepath"), call.param("filename")));
        if (!node || node->folder) return fail(ex, 404, "File not found");
        bytes = node->bytes();
        if (call.param("redirect") == "1" && !state.transfers.settings.redirectBase.empty()) {
            const std::string ticket = randomHex(16);
            // Tickets stay valid for repeated use; a long-running server forgets them in bulk.
            if (state.transfers.tickets.size() >= 1000) state.transfers.tickets.clear();
            state.transfers.tickets[ticket] = bytes;
            redirect = state.transfers.settings.redirectBase + "/storage/download?ticket=" + ticket;
        }
    }
    ex.drain();
    if (!redirect.empty()) {
        Reply r = Reply::text(302, "");
        r.headers.emplace_back("Location", redirect);
        return ex.reply(r);
    }
    serveFileBytes(ex, state, bytes);
}

void storageDownload(StreamExchange& ex, ServerState& state) {
    FileBytes bytes;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.transfers.tickets.find(ex.call().param("ticket"));
        if (it == state.transfers.tickets.end()) return fail(ex, 404, "No such ticket");
        bytes = it->second;
    }
    ex.drain();
    serveFileBytes(ex, state, bytes);
}

void controlFile(StreamExchange& ex, ServerState& state) {
    FileBytes bytes;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const FileNode* node = state.files.find(ex.call().param("path"));
        if (!node || node->folder) return fail(ex, 404, "no such file");
        bytes = node->bytes();
    }
    ex.drain();
    serveFileBytes(ex, state, bytes);
}

void controlPutFile(StreamExchange& ex, ServerState& state) {
    const std::string path = ex.call().param("path");
    const std::int64_t modified = int64Param(ex.call(), "modified", 0);
    std::string dataPath;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        dataPath = state.transfers.newDataPath();
    }
    const int fd = ::open(dataPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(ex, 500, "cannot store the file");
    auto bytes = std::make_shared<Blob>(dataPath, 0);
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::uint64_t size = 0;
    for (std::size_t n; (n = ex.read(block.get(), kBlock)) > 0; size += n) {
        if (::pwrite(fd, block.get(), n, static_cast<off_t>(size)) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return fail(ex, 500, "cannot store the file");
        }
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    FileBytes stored;
    if (size > state.transfers.settings.memoryLimit) {
        stored.blob = std::make_shared<Blob>(dataPath, size);
        bytes->path.clear();  // the stored blob owns the file now
    } else {
        stored.content.resize(size);
        if (size > 0 && ::pread(fd, stored.content.data(), size, 0) != static_cast<ssize_t>(size)) {
            ::close(fd);
            return ex.reply(Reply::text(500, "cannot store the file\n"));
        }
    }
    ::close(fd);
    FileNode* node = state.files.putFile(path, "", modified);
    if (!node) return ex.reply(Reply::text(400, "bad path\n"));
    node->content = std::move(stored.content);
    node->blob = stored.blob;
    ex.reply(Reply::text(200, "OK\n"));
}

Reply controlFileInfo(const Call& call, ServerState& state) {
    const FileNode* node = state.files.find(call.param("path"));
    if (!node || node->folder) return Reply::text(404, "no such file\n");
    return Reply::text(200, "size " + std::to_string(node->size()) + "\nversion " + std::to_string(node->version) +
                                "\nmodified " + std::to_string(node->modified) + "\nstored " +
                                std::to_string(node->history.size()) + "\nondisk " + (node->blob ? "1" : "0") +
                                "\n");
}

Reply controlRemove(const Call& call, ServerState& state) {
    return state.files.remove(call.param("path")) ? Reply::text(200, "OK\n") : Reply::text(404, "no such item\n");
}

Reply controlTransfers(const Call& call, ServerState& state) {
    TransferSettings& s = state.transfers.settings;
    if (call.has("redirect")) s.redirectBase = call.param("redirect");
    if (call.has("chunked")) s.chunkedReplies = call.param("chunked") == "1";
    if (call.has("untilclose")) s.untilCloseReplies = call.param("untilclose") == "1";
    if (call.has("memorylimit")) {
        Poco::UInt64 limit = 0;
        if (!Poco::NumberParser::tryParseUnsigned64(call.param("memorylimit"), limit))
            return Reply::text(400, "memorylimit takes a byte count\n");
        s.memoryLimit = limit;
    }
    if (call.has("quota")) {
        Poco::Int64 quota = -1;
        if (!Poco::NumberParser::tryParse64(call.param("quota"), quota) || quota < -1)
            return Reply::text(400, "quota takes a byte count, or -1 for none\n");
        s.quotaBytes = quota;
    }
    return Reply::text(200, "OK\n");
}

}  // namespace

std::string versionId(const FileNode& node) { return node.id + "." + std::to_string(node.version); }

std::string ownerOf(const std::string& path) {
    std::vector<std::string> parts;
    if (!FileTree::split(path, parts) || parts.empty()) return std::string();
    return parts.front() == "SHARED" && parts.size() > 1 ? parts[1] : parts.front();
}

void serveFileBytes(StreamExchange& ex, ServerState& state, const FileBytes& bytes) {
    bool chunked = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        chunked = state.transfers.settings.chunkedReplies && !state.transfers.settings.untilCloseReplies;
    }
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::int64_t first = 0;
    std::int64_t last = size - 1;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string range = ex.call().headers.get("Range", "");
    if (!range.empty()) {
        // One range: "bytes=a-b", "bytes=a-" or "bytes=-n" (the last n bytes).
        bool ok = range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos;
        const std::string rangeSpec = ok ? range.substr(6) : std::string();
        const auto dash = rangeSpec.find('-');
        ok = ok && dash != std::string::npos;
        Poco::Int64 a = -1, b = -1;
        if (ok && dash > 0) ok = Poco::NumberParser::tryParse64(rangeSpec.substr(0, dash), a) && a >= 0;
        if (ok && dash + 1 < rangeSpec.size()) ok = Poco::NumberParser::tryParse64(rangeSpec.substr(dash + 1), b) && b >= 0;
        if (ok && a == -1 && b == -1) ok = false;
        if (ok) {
            if (a == -1) {
                first = std::max<std::int64_t>(0, size - b);
            } else {
                first = a;
                if (b != -1) last = std::min<std::int64_t>(b, size - 1);
            }
            ok = first < size && first <= last;
        }
        if (!ok) {
            Reply r = Reply::text(416, "Range Not Satisfiable\n");
            r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return ex.reply(r);
        }
        status = 206;
        headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    const std::int64_t length = size == 0 ? 0 : last - first + 1;
    headers.emplace_back("Accept-Ranges", "bytes");
    ex.begin(status, chunked ? -1 : length, "application/octet-stream", headers);
    if (length == 0) return;
    if (bytes.blob) {
        const int fd = ::open(bytes.blob->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        ex.writeFile(fd, first, length);
        ::close(fd);
    } else {
        ex.write(bytes.content.data() + first, static_cast<std::size_t>(length));
    }
}

void registerTransferEndpoints(Router& router) {
    router.addStream("POST", "/upload", Access::Session, upload);
    router.addStream("GET", "/core/downloadfile", Access::Session, download);
    router.addStream("GET", "/storage/download", Access::Public, storageDownload);
    registerVersionEndpoints(router);
}

void registerTransferControlEndpoints(Router& router) {
    router.addStream("GET", "/_test/file", Access::Public, controlFile);
    router.addStream("PUT", "/_test/file", Access::Public, controlPutFile);
    router.add("GET", "/_test/fileinfo", Access::Public, controlFileInfo);
    router.add("POST", "/_test/transfers", Access::Public, controlTransfers);
    router.add("POST", "/_test/remove", Access::Public, controlRemove);
}

}  // namespace testserver
