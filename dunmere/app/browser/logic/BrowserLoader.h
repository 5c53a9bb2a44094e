// The browser's reads of the server, off the window's thread: the sign-in when the window opens,
// the folder listings of its tree and file list, and the favourites. A server that is slow, or
// does not answer at all, never holds the window: it shows at once, answers the user and can be
// closed, and fills in as the replies come.
//
// One thread of the loader's own runs the reads one at a time, in the order they were asked for,
// with a connector of its own; each reply goes to `deliver` on that thread (the window queues it
// to itself as a thread event). Reads for which the server ended the session sign in again once
// (runSignedIn). stop() (and the destructor) drops the reads not begun, cuts off the one in
// flight and waits for the thread, which then ends at once: no reply is delivered after it
// returns.
//
// Everything but `deliver` is called from one thread, the window's.
#pragma once

#include <Poco/Net/HTTPCookie.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connector/SAXRecord.h"

namespace Nimbrel {
class MwConnector;
}

namespace Brisel {
namespace Sync {

struct BrowserReply {
    enum class Kind { SignIn, Listing, Favourites };
    Kind kind = Kind::Listing;
    // The caller's number for the read that brought it.
    std::uint64_t ticket = 0;
    bool ok = false;
    // SignIn: the session's cookies, for the window's own connector and its transfer pool.
    // Listing: the new session's, when the loader had to sign in again for it (else none).
    std::vector<Poco::Net::HTTPCookie> cookies;
    // Listing: the folder, its item and meta records, the error text of a failure, and whether
    // the failure is a session that could not be had again (the user is to be told).
    std::string path;
    Nimbrel::SAXRecordList records;
    Nimbrel::SAXRecordList meta;
    std::string error;
    bool sessionLost = false;
    // Favourites: the lists (in `records`) and each list's entries, in the same order; a list
    // whose entries could not be read has none.
    std::vector<Nimbrel::SAXRecordList> entries;
};

// Whether two cookie lists are one session (the same names with the same values).
bool sameSession(const std::vector<Poco::Net::HTTPCookie>& a, const std::vector<Poco::Net::HTTPCookie>& b);

class BrowserLoader {
public:
    using Deliver = std::function<void(const BrowserReply&)>;

    // `account`: the account's configuration records (the connector reads its settings there).
    BrowserLoader(const Nimbrel::SAXRecordList& account, Deliver deliver);
    ~BrowserLoader();
    BrowserLoader(const BrowserLoader&) = delete;
    BrowserLoader& operator=(const BrowserLoader&) = delete;

    // The window's first reads: the sign-in (a SignIn reply), then, once signed in, the listing
    // of `rootPath` (a Listing reply under `rootTicket`) and the favourites (a Favourites reply
    // under `favouritesTicket`). A refused sign-in ends it there, with only its own reply.
    void open(std::uint64_t signInTicket, const std::string& rootPath, std::uint64_t rootTicket,
              std::uint64_t favouritesTicket);
    // The listing of `path`, always from the server.
    void list(const std::string& path, std::uint64_t ticket);
    // The reads after this one use the session the window's own connector signed in to anew.
    void useSession(const std::vector<Poco::Net::HTTPCookie>& cookies);
    void stop();

private:
    class Task;
    void run();
    void post(std::function<void()> work);
    BrowserReply listing(const std::string& path, std::uint64_t ticket);

    Deliver deliver_;
    std::unique_ptr<Nimbrel::MwConnector> connector_;
    Poco::NotificationQueue queue_;
    Poco::Thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace Sync
}  // namespace Brisel
