#include "dunmere/engine/runner/RunnerLogging.h"

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "synccore/VariantRow.h"

namespace Brisel {
namespace Sync {

namespace {

// The file channel creates the file of each new period with the process's umask; the log can
// hold paths and names the user keeps private, so each new file is made the owner's alone.
class PrivateFileChannel : public Poco::FileChannel {
public:
    void log(const Poco::Message& msg) override {
        Poco::FileChannel::log(msg);
        const Poco::UInt64 now = size();
        std::lock_guard<std::mutex> lock(mutex_);
        if (now < lastSize_) ::chmod(path().c_str(), 0600);
        lastSize_ = now;
    }

private:
    ~PrivateFileChannel() override = default;
    std::mutex mutex_;
    Poco::UInt64 lastSize_ = 0;
};

// An existing log file must keep its owner's write bit and open for writing (without being
// truncated); a missing one is created here, 0600, so that the channel opens the owner's file.
bool prepareLogFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The text of a "logfilesize" or "numlogfiles" entry when it holds a non-empty text.
void takeText(const Brisel::Data::VariantRow& row, const std::string& key, std::string& value) {
    if (!row.exists(key)) return;
    const Brisel::Data::Variant& v = row.valueOf(key);
    if (v.isNull() || v.kind() != Brisel::Data::Variant::KIND_STRING) {
        Poco::Logger::root().warning("Settings: \"" + key +
                                     "\" holds a value of another kind; using its default");
        return;
    }
    if (!v.getString().empty()) value = v.getString();
}

}  // namespace

int logPriorityFromName(const std::string& name) {
    static const std::pair<const char*, int> levels[] = {{"fatal", 1},   {"critical", 2}, {"error", 3},
                                                         {"warning", 4}, {"notice", 5},   {"information", 6},
                                                         {"debug", 7},   {"trace", 8}};
    for (const auto& level : levels)
        if (name == level.first) return level.second;
    return 8;
}

void setupLogging(const std::string& dataFolder, const std::string& levelName, const std::string& configPath,
                  Poco::Channel* alsoTo) {
    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("%m-%d-%y %H:%M:%S:%i [%I] :%q: %t"));
    formatter->setProperty("times", "local");
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter));

    std::string rotation = "10 M";
    std::string archives = "10";
    Brisel::Data::VariantRow settings;
    if (settings.readXmlFile(configPath)) {
        takeText(settings, "logfilesize", rotation);
        takeText(settings, "numlogfiles", archives);
    }
    Poco::AutoPtr<PrivateFileChannel> file(new PrivateFileChannel);
    file->setProperty("rotation", rotation);
    file->setProperty("purgeCount", archives);

    const int priority = logPriorityFromName(levelName);
    // Every logger of the program writes to `channel`: one first used before this set-up (the
    // "Sync" logger of the settings-file check, for one) would otherwise keep what the root
    // logger had then and write nowhere for the rest of the process.
    auto useChannel = [&](const Poco::Channel::Ptr& channel) {
        if (!Poco::Logger::has("")) Poco::Logger::create("", channel, priority);
        Poco::Logger::setChannel("", channel);
        Poco::Logger::setLevel("", priority);
    };
    // The caller keeps its reference; the loggers take their own.
    const Poco::Channel::Ptr beside(alsoTo, true);
    const std::string logPath = dataFolder + "/syncfs.log";
    bool fileUsable = false;
    try {
        fileUsable = prepareLogFile(logPath);
    } catch (...) {
    }
    if (!fileUsable) {
        if (beside) useChannel(beside);
        return;
    }
    try {
        file->setProperty("path", logPath);
        formatting->setChannel(file);
        formatting->open();
        if (beside) {
            Poco::AutoPtr<Poco::SplitterChannel> both(new Poco::SplitterChannel);
            both->addChannel(formatting);
            both->addChannel(beside);
            useChannel(both);
        } else {
            useChannel(formatting);
        }
        Poco::Logger& root = Poco::Logger::root();
        if (root.getLevel() >= Poco::Message::PRIO_INFORMATION && root.getChannel())
            root.information("***********===== FILESERVER FOLDER SYNC CLIENT LOG STARTUP =====**********");
    } catch (...) {
        // Whatever was set up stays; the program runs on with what it has.
    }
}

}  // namespace Sync
}  // namespace Brisel
