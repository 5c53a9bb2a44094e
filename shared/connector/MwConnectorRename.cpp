// Rename of an item inside its folder: at once, asynchronously, and the waiting form the sync
// worker uses, which asks again while the server reports the rename as still running.
#include <Poco/Logger.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <thread>

#include "connector/LogRedaction.h"
#include "connector/MwConnector.h"
#include "connector/MwXmlHandler.h"

namespace Nimbrel {

namespace {

// Renames an item by posting its folder, old name and new name, and turns the single command
// record of the reply into an integer. renameRequest does the exchange for both forms: the plain
// call counts only 1 as success, the asynchronous one hands on the number the server sent.
// renameRemoteFileWait repeats the asynchronous request while it yields -1, pausing between
// attempts and watching the stop flag. A failure comes back as 0 in the integer forms and as false
// in the plain one.
constexpr int kRenameTimeoutSeconds = 7200;
// The pause between attempts is slept in slices this long, so that a stop is seen quickly.
constexpr std::chrono::milliseconds kWaitSlice{250};

// The leading decimal integer of the text (white space and one sign allowed before the digits);
// 0 when the text does not begin with a number.
int leadingInteger(const std::string& text) {
    // strtoll stops at the first character that is no digit, so "-1 busy" gives -1 and "busy"
    // gives 0. The clamp keeps the cast in range: a number too large for int becomes INT_MAX
    // instead of wrapping to some other result code.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

// Returns 1 for a finished rename and 0 for a failure, which includes a refused gate, a reply
// without exactly one record and a Poco exception. Only with async can another number come back,
// such as -1.
int MwConnector::renameRequest(const std::string& folderPath, const std::string& name,
                               const std::string& newName, bool async) {
    Poco::Logger& log = Poco::Logger::root();
    auto session = openSession();
    // Cleared before the gate, because a refusal there leaves its reason in lastError and a later
    // clear would wipe it.
    lastError.clear();
    if (!remoteCallAllowed("Nimbrel::MwConnector::renameRemoteFile",
                           "Not authenticated. Cannot rename or move file"))
        return 0;
    try {
        // This endpoint is spoken in HTTP/1.0, the library's default version.
        Poco::Net::HTTPRequest request;
        preparePostRequest(request, "/app/explorer/renamefile");
        session->setTimeout(seconds(kRenameTimeoutSeconds));
        FormBody body;
        body.add("path", folderPath).add("name", name).add("newname", newName);
        if (async) body.add("async", 1);
        log.trace(getServerUrl() + "/app/explorer/renamefile");
        log.trace(redactFormBody(body.str()));
        sendForm(*session, request, body.str());
        Poco::Net::HTTPResponse response;
        std::istream& rs = session->receiveResponse(response);
        // Done before the parse, which may throw on a reply that is not XML.
        noteSessionLost(response);
        log.trace(std::to_string(response.getStatus()) + " " + response.getReason());
        MwXmlHandler handler("command");
        parseReply(handler, rs);
        const SAXRecordList records = handler.getRecords();
        // Catches an empty reply as well as several records; the front() calls below need one
        // record to be there.
        if (records.size() != 1) {
            log.error("Unexpected XML response. More than the expected records received!");
            return 0;
        }
        const std::string result = recordValue(records.front(), "result");
        const std::string message = recordValue(records.front(), "message");
        // The plain form takes nothing but the exact text "1" as success. A result of "-1" is
        // therefore 0 in the plain form and -1 in the asynchronous one.
        const int value = async ? leadingInteger(result) : (result == "1" ? 1 : 0);
        noteCommandAnswered(response, result == "1" ? std::string() : message);
        if (result == "1") {
            log.trace("Rename Item Successful!");
        } else if (value == 0) {
            // A -1 from the asynchronous form does not come here: a rename still running is not
            // treated as failed.
            log.trace("Rename Item failed.  result=" + result + " message: " + message);
            lastError = message;
            noteSessionEndedText(message);
        }
        return value;
    } catch (const Poco::Exception& e) {
        log.error(e.displayText());
        reportHandshakeFailure(e);
        return 0;
    }
}

bool MwConnector::renameRemoteFile(const std::string& folderPath, const std::string& name,
                                   const std::string& newName) {
    return renameRequest(folderPath, name, newName, false) == 1;
}

int MwConnector::renameRemoteFileAsync(const std::string& folderPath, const std::string& name,
                                       const std::string& newName) {
    return renameRequest(folderPath, name, newName, true);
}

// Blocks the calling thread until the server gives a final answer, the stop flag is seen or the
// attempts run out. stop may be null, and an empty sleep falls back to the thread's own sleep. The
// flag is read through the pointer during the whole call, so it must outlive it.
int MwConnector::renameRemoteFileWait(const std::string& folderPath, const std::string& name,
                                      const std::string& newName, const std::atomic<bool>* stop,
                                      int maxAttempts, const RenameWaitSleep& sleep) {
    static const std::string fn = "Nimbrel::MwConnector::renameRemoteFileWait";
    auto stopped = [stop] { return stop && stop->load(); };
    auto pause = [&sleep](std::chrono::milliseconds d) {
        if (sleep)
            sleep(d);
        else
            std::this_thread::sleep_for(d);
    };
    // Zero or a negative count becomes 1, so one request is sent unless the stop flag is already
    // set.
    maxAttempts = std::max(maxAttempts, 1);
    for (int attempt = 1;; ++attempt) {
        // Tested before each request, so a stop that cuts the pause short ends here and no further
        // rename is sent. A request already under way is not interrupted.
        if (stopped()) {
            Poco::Logger::root().information(fn + " : stopped while waiting for the rename of " + folderPath +
                                             "/" + name);
            lastError = "The rename was stopped before the server finished it";
            return 0;
        }
        const int result = renameRemoteFileAsync(folderPath, name, newName);
        // Every value but -1 is final, a failure of 0 included; failures are not tried again.
        if (result != -1) return result;
        // Tested before the pause, so there is no useless wait after the last attempt: with
        // maxAttempts 3 there are three requests and two pauses.
        if (attempt >= maxAttempts) {
            Poco::Logger::root().error(fn + " : the server did not finish the rename of " + folderPath + "/" +
                                       name + " after " + std::to_string(attempt) + " attempts");
            lastError = "The server did not finish the rename in time";
            return 0;
        }
        const std::chrono::milliseconds wait = std::chrono::seconds(kRenameWaitSeconds);
        // A pause of one second is four slices of 250 ms, with the stop flag read before each. The
        // sum counts the time asked for, not the time measured. The min keeps the last slice from
        // running past the end if the wait is ever no multiple of the slice.
        for (std::chrono::milliseconds waited{0}; waited < wait && !stopped(); waited += kWaitSlice)
            pause(std::min(kWaitSlice, wait - waited));
    }
}

}  // namespace Nimbrel
