/*
 * Runs server reads as closures on one thread: the public calls wrap their arguments in a Task and
 * queue it, and run() takes the tasks off in order, so reads on the shared connector don't
 * overlap. A read fills a BrowserReply and passes it to deliver_ unless stopping_ has been set
 * meanwhile. That flag, set first in stop(), is what the queue, the loop and the closures all go
 * by when the loader ends.
 */
#include "dunmere/app/browser/logic/BrowserLoader.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <exception>

#include "connector/MwConnector.h"
#include "dunmere/app/browser/logic/DialogConnector.h"
#include "dunmere/engine/browser/KwBrowserDataStore.h"

namespace Brisel {
namespace Sync {

bool sameSession(const std::vector<Poco::Net::HTTPCookie>& a, const std::vector<Poco::Net::HTTPCookie>& b) {
    // The cookies are compared pairwise in order, so the same cookies in another order count as a
    // new session. Lists of different length are unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Poco::Net::HTTPCookie& x, const Poco::Net::HTTPCookie& y) {
                          return x.getName() == y.getName() && x.getValue() == y.getValue();
                      });
}

class BrowserLoader::Task : public Poco::Notification {
public:
    explicit Task(std::function<void()> work) : work(std::move(work)) {}
    std::function<void()> work;
};

BrowserLoader::BrowserLoader(const Nimbrel::SAXRecordList& account, Deliver deliver)
    : deliver_(std::move(deliver)),
      // Made here, so that stop() can reach it from the first moment; it sends nothing yet.
      connector_(new Nimbrel::MwConnector(account, false, "Ostrel")),
      thread_("BrowserLoader") {
    // Started in the body, when stopping_, declared after the thread, has been set too: run()
    // reads it at once.
    thread_.startFunc([this] { run(); });
}

BrowserLoader::~BrowserLoader() { stop(); }

void BrowserLoader::stop() {
    // A second call returns here, so the destructor does not join again after an explicit stop().
    if (stopping_.exchange(true)) return;
    // The reads not begun are dropped; a task without work ends the loop, also one that was not
    // waiting yet.
    queue_.clear();
    queue_.enqueueNotification(new Task(nullptr));
    // A read still connecting when the first cut comes is cut once its socket exists: cut
    // again while waiting.
    connector_->cutOff();
    while (!thread_.tryJoin(20)) connector_->cutOff();
}

void BrowserLoader::post(std::function<void()> work) {
    // An empty function is the mark that ends the loop, so one passed in here must not reach the
    // queue.
    if (stopping_ || !work) return;
    queue_.enqueueNotification(new Task(std::move(work)));
}

void BrowserLoader::run() {
    while (!stopping_) {
        Poco::AutoPtr<Poco::Notification> next(queue_.waitDequeueNotification());
        auto* task = dynamic_cast<Task*>(next.get());
        // stopping_ may have been set during the wait, so it is read again before the work starts.
        if (!task || !task->work || stopping_) break;
        task->work();
    }
}

void BrowserLoader::open(std::uint64_t signInTicket, const std::string& rootPath, std::uint64_t rootTicket,
                         std::uint64_t favouritesTicket) {
    // The strings and tickets are captured by copy, since the work runs after open() has returned.
    post([=] {
        BrowserReply signIn;
        signIn.kind = BrowserReply::Kind::SignIn;
        signIn.ticket = signInTicket;
        try {
            signIn.ok = KwBrowserDataStore::signIn(*connector_);
        } catch (const std::exception& e) {
            Poco::Logger::get("BROWSER").error(std::string("BROWSER: sign-in failed: ") + e.what());
        }
        if (signIn.ok) signIn.cookies = connector_->getCookies();
        // A call cut off by stop() looks like a failed read; this check keeps it from being
        // delivered as one.
        if (stopping_) return;
        deliver_(signIn);
        if (!signIn.ok) return;

        const BrowserReply root = listing(rootPath, rootTicket);
        if (stopping_) return;
        deliver_(root);

        BrowserReply favourites;
        favourites.kind = BrowserReply::Kind::Favourites;
        favourites.ticket = favouritesTicket;
        try {
            favourites.ok = connector_->getAllFavoriteLists("favorites", favourites.records);
            if (!favourites.ok) favourites.records.clear();
            for (const auto& list : favourites.records) {
                if (stopping_) return;
                Nimbrel::SAXRecordList entries;
                if (!connector_->getFavoritesInList(Nimbrel::recordValue(list, "id"), entries))
                    entries.clear();
                // Appended even when empty, so that entries[i] belongs to records[i].
                favourites.entries.push_back(entries);
            }
        } catch (const std::exception& e) {
            Poco::Logger::get("BROWSER").error(std::string("BROWSER: favourites failed: ") + e.what());
            // An exception midway leaves fewer entries than lists, so both are emptied rather than
            // delivered out of step.
            favourites.ok = false;
            favourites.records.clear();
            favourites.entries.clear();
        }
        if (stopping_) return;
        deliver_(favourites);
    });
}

void BrowserLoader::list(const std::string& path, std::uint64_t ticket) {
    post([=] {
        const BrowserReply reply = listing(path, ticket);
        if (!stopping_) deliver_(reply);
    });
}

void BrowserLoader::useSession(const std::vector<Poco::Net::HTTPCookie>& cookies) {
    // Queued like a read, so the connector changes its session between two reads and not during
    // one.
    post([=] { connector_->useSession(cookies); });
}

BrowserReply BrowserLoader::listing(const std::string& path, std::uint64_t ticket) {
    // Noted before the request, as a renewed sign-in inside runSignedIn() shows only as a
    // difference from these cookies.
    const std::vector<Poco::Net::HTTPCookie> before = connector_->getCookies();
    BrowserReply reply;
    reply.kind = BrowserReply::Kind::Listing;
    reply.ticket = ticket;
    reply.path = path;
    try {
        const SignedInRequest outcome = runSignedIn(*connector_, [&] {
            // The request can run a second time after a new sign-in, so what the first attempt
            // left is cleared.
            reply.records.clear();
            reply.meta.clear();
            return connector_->getFileList(path, reply.records, reply.meta, reply.error, 0, false, false);
        });
        reply.ok = outcome == SignedInRequest::Done;
        reply.sessionLost = outcome == SignedInRequest::SessionLost;
    } catch (const std::exception& e) {
        // A malformed server URL reaches the caller of a connector's call.
        Poco::Logger::get("BROWSER").error(std::string("BROWSER: listing failed: ") + e.what());
        reply.ok = false;
    }
    if (!reply.ok) {
        reply.records.clear();
        reply.meta.clear();
    }
    // A new sign-in: the window's own connector takes the session too.
    if (connector_->isAuthenticated() && !sameSession(before, connector_->getCookies()))
        reply.cookies = connector_->getCookies();
    return reply;
}

}  // namespace Sync
}  // namespace Brisel
