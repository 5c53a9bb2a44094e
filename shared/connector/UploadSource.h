// The local file an upload sends, open only while granted bytes are read from it.
//
// An upload waits: for the bandwidth limiter's next grant, for the connection, for the server's
// answer. A file held open through those waits keeps its disk busy, and a user's unmount is
// refused for as long as they last (under a tight limit, the whole upload). So the file is opened
// for each run of bytes the upload may send now, read, and closed again before the next wait.
//
// What the request announces (size and time) is what look() found. Every opening reads the
// identity of the file it opened from its own descriptor (fstat), so what is checked is what is
// read even where the name changes hands between the opening and the check:
// - the first opening after a look must find that very file, its size and times unchanged: a
//   file changed or put in its place since is not sent under the request made for the one looked
//   at;
// - a later opening must find the same file (device and inode): the runs of two files are never
//   sent as one, while a file that only grew since goes up as it was when looked at, as it did
//   while it was held open.
// One that fails these ends the upload short; the server keeps nothing of a request cut short,
// and the caller tries again with a new look.
//
// One object serves one upload on one thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace Nimbrel {

class UploadSource {
public:
    enum class Outcome {
        sent,        // look(): the file is there and readable; send(): the bytes went
        gone,        // no file of that name (any more)
        unreadable,  // it cannot be opened or is no regular file
        changed,     // first opening: not the file looked at, or changed since
        replaced,    // later opening: another file has its name now
        readFailed,  // it ended before the bytes asked for (it shrank)
        sendFailed,  // the connection took no more
    };

    explicit UploadSource(std::string path);

    // Looks at the file as it is now (opened for the look and closed at once): its size and
    // modification time are what the upload announces. Each look starts the checks anew.
    Outcome look();
    std::int64_t size() const { return static_cast<std::int64_t>(looked_.st_size); }
    // The modification time in whole seconds, as a UTC time value (Poco::Timestamp::utcTime).
    std::int64_t modified() const;

    // Opens the file, checks it (see above), copies `length` bytes from `offset` to `out` in the
    // transfers' copy blocks, counting them in `counter` (may be null), and closes it.
    Outcome send(std::ostream& out, std::int64_t offset, std::int64_t length,
                 std::atomic<std::uint64_t>* counter);

    // The error text of an upload that ended with `outcome`.
    static std::string failureText(Outcome outcome);

private:
    // Opens the file; `st` receives what its descriptor says. -1 with `outcome` set on failure.
    int open(struct stat& st, Outcome& outcome) const;

    std::string path_;
    struct stat looked_ {};
    bool openedSinceLook_ = false;
};

}  // namespace Nimbrel
