// Helpers of the desktop program's window tests: a display (the one scripts/test starts, or an
// Xvfb of this process's own), letting the toolkit run, screenshots kept in the build tree, and
// the folder the build put Dunmere and its resources in, and a launcher that records instead of
// starting.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Launcher.h"

class wxListCtrl;

namespace dunmere::test {

// Starts an Xvfb (1920 x 1080, no window manager) on a free display when DISPLAY is not set,
// and sets DISPLAY. Returns false (with the reason in `why`) when none can be had.
bool ensureDisplay(std::string& why);
void stopOwnDisplay();

// A window manager (openbox) on the test display for as long as the object lives, for what only
// happens under one (decorations, stacking, placement). `running()` false with the reason in
// `why` where none can be started (the test then skips).
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    bool running() const { return pid_ > 0; }
    const std::string& why() const { return why_; }

private:
    int pid_ = -1;
    std::string why_;
};

// The titles of the mapped top-level windows on the display, bottom first (as the X server
// stacks them, frames of a window manager included).
std::vector<std::string> stackingOrder();
// The outer rectangle on screen (a window manager's frame included) of the mapped top-level
// window with that title; an empty rectangle when there is none.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};
ScreenRect outerRectOf(const std::string& title);
// Writes what the screen shows, as the X server holds it, to `file` as a binary PPM picture;
// false when the display cannot be read or the file written.
bool saveScreen(const std::string& file);

// What GTK reports as critical or as a warning (a layout it cannot fit among them), while the
// object lives: "<domain>: <message>" each.
class GtkComplaints {
public:
    GtkComplaints();
    ~GtkComplaints();
    GtkComplaints(const GtkComplaints&) = delete;
    GtkComplaints& operator=(const GtkComplaints&) = delete;
    std::vector<std::string> taken() const;

private:
    std::vector<std::pair<std::string, unsigned>> handlers_;
};

// Lets the toolkit handle what is pending, for about `milliseconds`.
void pumpEvents(int milliseconds = 100);
// Runs the toolkit until `done` answers true or `milliseconds` have passed; the result of `done`.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 120000);

// Saves the whole screen as <build>/screenshots/<name>.png (read off the X server, then
// ImageMagick's convert).
// Returns the file, or "" when it could not be made (the window tests keep the pictures for
// people to look at and assert nothing on them).
std::string screenshot(const std::string& name);

// The folder holding Dunmere and the files the build made beside it.
std::string appDir();

// The texts of the given columns of a report list that do not show whole at the column's width
// (its title or a cell, as the list's font draws them, in the part of the column inside the
// list's visible width): "<title>: <text>" each; empty when all do.
std::vector<std::string> cutColumnTexts(wxListCtrl* list, std::initializer_list<int> columns);

// A launcher that starts nothing and keeps what the windows would have opened (open, and the
// last argument of run) or shown in the file manager (reveal).
class RecordingLauncher : public Platform::Launcher {
public:
    bool open(const std::string& target, std::string* = nullptr) override {
        opened.push_back(target);
        return true;
    }
    bool run(const std::vector<std::string>& argv, std::string* = nullptr) override {
        opened.push_back(argv.empty() ? "" : argv.back());
        return true;
    }
    bool reveal(const std::string& path, std::string* = nullptr) override {
        revealed.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
};

// While it lives, the launcher is the system's own and PATH starts with a folder of its own
// whose "xdg-open" is a stand-in shell script: it adds its argument as a line to opened() and then
// runs `body`. The launcher given is put back at the end.
class StandInOpener {
public:
    StandInOpener(const std::string& body, std::shared_ptr<Platform::Launcher> after);
    ~StandInOpener();
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;
    const std::string& folder() const { return folder_; }
    // The targets it was given, one a line.
    std::string opened() const;

private:
    std::string folder_;
    std::string path_;
    std::shared_ptr<Platform::Launcher> after_;
};

// Answers every request on 127.0.0.1 with one status and body (an update manifest, a
// "/showui" refusal) and counts the requests.
class CannedHttpServer {
public:
    CannedHttpServer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        server_.reset(
            new Poco::Net::HTTPServer(new Factory(*this), socket_, new Poco::Net::HTTPServerParams));
        server_->start();
    }
    ~CannedHttpServer() { server_->stopAll(true); }
    void serve(int status, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        body_ = body;
    }
    int port() const { return socket_.address().port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/m.xml"; }
    int requests() const { return requests_; }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(CannedHttpServer& owner) : owner_(owner) {}
        void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
            ++owner_.requests_;
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(owner_.status_));
            response.sendBuffer(owner_.body_.data(), owner_.body_.size());
        }

    private:
        CannedHttpServer& owner_;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(CannedHttpServer& owner) : owner_(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(owner_);
        }

    private:
        CannedHttpServer& owner_;
    };

    Poco::Net::ServerSocket socket_;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::atomic<int> requests_{0};
};

}  // namespace dunmere::test
