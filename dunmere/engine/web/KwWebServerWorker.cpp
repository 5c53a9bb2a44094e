#include "dunmere/engine/web/KwWebServerWorker.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Notification.h>
#include <Poco/RandomStream.h>

#include <cctype>
#include <iomanip>
#include <sstream>

#include "connector/SAXRecord.h"
#include "dunmere/engine/runner/KwAppRunner.h"
#include "dunmere/engine/web/RequestHandlerFactory.h"
#include "synccore/Exception.h"
#include "synccore/LoopWake.h"
#include "synccore/PathUtil.h"
#include "synccore/RegistryKey.h"

namespace Brisel {
namespace Sync {

std::atomic<KwAppRunner*> webServerRunner{nullptr};

namespace {

const char* const kRun = "Brisel::Sync::KwWebServerWorker::run";

std::mutex webEditFolderLock;
std::string webEditFolderValue;

}  // namespace

std::string getWebEditFolder() {
    std::lock_guard<std::mutex> lock(webEditFolderLock);
    return webEditFolderValue;
}

void setWebEditFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(webEditFolderLock);
    webEditFolderValue = folder;
}

Poco::UInt16 ipcPortNumber(const std::string& text) {
    if (text.empty()) return 34330;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Only the low 16 bits matter, so the number is kept modulo 65536 as it is read.
    unsigned value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(text[i] - '0')) & 0xffffu;
    if (negative) value = (0x10000u - value) & 0xffffu;
    return static_cast<Poco::UInt16>(value);
}

std::string makeAccessToken() {
    unsigned char bytes[16];
    Poco::RandomInputStream random;
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::ostringstream hex;
    for (unsigned char b : bytes)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(b);
    return hex.str();
}

void publishIpcPort(const std::string& portText, const std::string& token) {
    const std::string programFolder = Brisel::Util::getProgramDirectory();
    RegistryKey key(RegistryKey::CurrentUser, "NimbrelSync", "Quenzar");
    std::string location;
    key.readString("location", location, "");
    // The first program folder that publishes owns the values; a copy elsewhere serves, but
    // leaves them alone.
    if (!location.empty() && location != programFolder) return;
    key.writeString("location", programFolder);
    // The token goes first: a reader that finds the new port finds its token too.
    key.writeString("ipctoken", token);
    key.writeString("ipcport", portText);
}

KwWebServerWorker::KwWebServerWorker(const std::string& resourcePath, const std::string& webEditFolder,
                                     KwAppRunner* runner, KwWebServerOptions options)
    : thread("Sync"),
      resourcePath(resourcePath),
      webEditFolderPath(webEditFolder),
      runner(runner),
      options(std::move(options)) {
    webServerRunner.store(runner);
    setWebEditFolder(webEditFolder);
}

KwWebServerWorker::~KwWebServerWorker() = default;

std::string KwWebServerWorker::getToken() const {
    std::lock_guard<std::mutex> lock(tokenLock);
    return token;
}

bool KwWebServerWorker::start() {
    Poco::Logger::get("Sync").debug("Starting KwWebServerWorker Thread");
    thread.start(*this);
    threadToJoin = true;
    // The thread either serves or gives up; a listener that cannot be set up must not hold the
    // program's start-up for ever.
    while (!running.load() && !setupEnded.load()) Poco::Thread::sleep(10);
    return running.load();
}

bool KwWebServerWorker::stop() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.debug("Shutdown KwWebServerWorker Thread");
    stopRequested.store(true);
    wakeLoop(wakeQueue);
    // Joined once, also when the thread has ended already (a set-up that failed): isRunning()
    // turns false before the thread has ended.
    if (threadToJoin) {
        thread.join();
        threadToJoin = false;
    }
    log.debug("KwWebServerWorker Thread exited");
    return true;
}

void KwWebServerWorker::run() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    try {
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        params->setMaxQueued(20);
        params->setMaxThreads(10);

        KwAppRunner* current = webServerRunner.load();
        if (!current) throw Poco::NullPointerException("no engine runner");
        const Nimbrel::SAXRecordList records = current->getConfigRecords();
        std::string portText = records.empty() ? std::string() : Nimbrel::recordValue(records[0], "ipcport");
        if (portText.empty()) portText = "34330";

        Poco::Net::ServerSocket socket;
        // Address reuse lets a restart take the port at once; port reuse would let a second
        // listener share it, so it stays off.
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", ipcPortNumber(portText)), true, false);
        socket.listen(64);
        socket.setLinger(false, 0);

        auto access = std::make_shared<WebServiceAccess>();
        access->token = makeAccessToken();
        access->port = socket.address().port();
        access->showUserInterface = options.showUserInterface;
        {
            std::lock_guard<std::mutex> lock(tokenLock);
            token = access->token;
        }

        server = new Poco::Net::HTTPServer(new RequestHandlerFactory(access), socket, params);
        log.information("Starting IPC Server on " + socket.address().toString());
        server->start();
        // Other programs need the port that was bound, which differs from the setting when the
        // setting leaves the choice to the system.
        publishIpcPort(std::to_string(access->port), access->token);
        boundPort.store(access->port);
        running.exchange(true);
    } catch (const Poco::Exception& e) {
        log.error(std::string(kRun) + " " + e.displayText());
    } catch (...) {
        log.error(std::string(kRun) + ": Unknown Exception starting IPC server ");
    }
    if (!running.load()) {
        if (server) {
            try {
                server->stop();
            } catch (...) {
            }
            delete server;
            server = nullptr;
        }
        setupEnded.store(true);
        return;
    }

    while (!stopRequested.load()) {
        try {
            Poco::Notification::Ptr woken(waitInLoop(wakeQueue, 5000));
            if (stopRequested.load()) break;
        } catch (const Poco::Exception& e) {
            log.error(std::string(kRun) + "Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const Brisel::Exception& e) {
            log.error(std::string(kRun) + "Exception caught : " + e.message());
        } catch (...) {
            log.error(std::string(kRun) + "Unknown Exception caught : ");
        }
    }

    try {
        server->stop();
        // The handlers use the runner; its owner deletes it once stop returns, so every
        // request under way must have ended by then.
        while (server->currentThreads() > 0) Poco::Thread::sleep(10);
    } catch (...) {
    }
    delete server;
    server = nullptr;
    boundPort.store(0);
}

}  // namespace Sync
}  // namespace Brisel
