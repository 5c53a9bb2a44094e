// The local web service: a small HTTP server on 127.0.0.1 through which the file manager, the
// server's web pages and a second start of the desktop program reach the running engine.
//
// One worker per process. Its thread "Sync" sets the server up, publishes the port and this
// start's access token in the user's own key file, and keeps the server until `stop`. Routes that
// act for the user need the token (see RequestHandlerFactory.h); every request must name this
// service as its Host.
#pragma once

#include <Poco/Net/HTTPServer.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Brisel {
namespace Sync {

class KwAppRunner;
struct WebServiceAccess;

// What a program sets beyond the constructor's three arguments.
struct KwWebServerOptions {
    // What "/showui" does before it answers. The desktop program shows its main window here (by
    // posting GUI_SHOW_MAIN_WINDOW); the service program leaves it empty, and the route only
    // answers.
    std::function<void()> showUserInterface;
};

class KwWebServerWorker : public Poco::Runnable {
public:
    // Sets the process-wide runner and web-edit folder that the handlers read.
    KwWebServerWorker(const std::string& resourcePath, const std::string& webEditFolder, KwAppRunner* runner,
                      KwWebServerOptions options = KwWebServerOptions());
    // Neither stops the thread nor the server: owners call stop first.
    ~KwWebServerWorker() override;
    KwWebServerWorker(const KwWebServerWorker&) = delete;
    KwWebServerWorker& operator=(const KwWebServerWorker&) = delete;

    // Starts the thread and returns once the server serves (true) or its set-up has failed
    // (false; the reason is logged).
    bool start();
    // Stops the server, waits for the requests under way and joins the thread. Always true.
    bool stop();
    void run() override;

    // The port the server listens on; 0 while it does not serve.
    Poco::UInt16 getPort() const { return boundPort.load(); }
    // This start's access token (32 hexadecimal digits); empty before the server serves.
    std::string getToken() const;

private:
    Poco::Thread thread;
    bool threadToJoin = false;  // started and not yet joined; start and stop run on the owner's thread
    std::atomic<bool> running{false};
    Poco::NotificationQueue wakeQueue;
    Poco::Net::HTTPServer* server = nullptr;
    std::atomic<bool> stopRequested{false};
    std::string resourcePath;
    std::string webEditFolderPath;
    KwAppRunner* runner;

    KwWebServerOptions options;
    std::atomic<bool> setupEnded{false};  // run gave up before serving
    std::atomic<Poco::UInt16> boundPort{0};
    mutable std::mutex tokenLock;
    std::string token;
};

// The process-wide values the handlers read: the runner (not owned) and the folder "/webedit"
// downloads into.
extern std::atomic<KwAppRunner*> webServerRunner;
std::string getWebEditFolder();
void setWebEditFolder(const std::string& folder);

// The port number of the "ipcport" setting: 34330 for an empty text, else the decimal number
// the text begins with (blanks and a sign allowed; 0 without digits, so that the system picks
// one), taken as a 16-bit number ("70000" is 4464).
Poco::UInt16 ipcPortNumber(const std::string& text);

// Writes "location" (the program folder), "ipctoken" and "ipcport" into the user's key
// Software\Quenzar\NimbrelSync, unless another program folder owns the key already. Failures
// are silent.
void publishIpcPort(const std::string& portText, const std::string& token);

// A new random access token: 128 bits as 32 lower-case hexadecimal digits.
std::string makeAccessToken();

}  // namespace Sync
}  // namespace Brisel
