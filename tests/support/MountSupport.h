// Real mounts for the tests of disks that go away, as root; where mounting is not permitted the
// test skips with a message (MOUNT_OR_SKIP).
#pragma once

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace dunmere::test {

// The test's mounts, all undone at its end. A "disk" is a tmpfs kept mounted in a folder of its
// own and bind-mounted where the test wants it: unmounting that bind is the disk going away with
// its files kept, mounting it again is the disk coming back.
class Mounts {
public:
    ~Mounts() {
        for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at)
            if (::umount2(at->c_str(), 0) != 0) ::umount2(at->c_str(), MNT_DETACH);
    }
    bool tmpfs(const std::string& path) {
        makeDirs(path);
        return record(::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m,mode=0755"), path);
    }
    bool bind(const std::string& from, const std::string& to) {
        makeDirs(to);
        return record(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), to);
    }
    bool unmount(const std::string& path) {
        if (::umount2(path.c_str(), 0) != 0) {
            problem_ = path + ": " + std::strerror(errno);
            return false;
        }
        auto at = std::find(mounted_.rbegin(), mounted_.rend(), path);
        if (at != mounted_.rend()) mounted_.erase(std::next(at).base());
        return true;
    }
    const std::string& problem() const { return problem_; }

private:
    bool record(int result, const std::string& path) {
        if (result != 0) {
            problem_ = path + ": " + std::strerror(errno);
            return false;
        }
        mounted_.push_back(path);
        return true;
    }
    std::vector<std::string> mounted_;
    std::string problem_;
};

#define MOUNT_OR_SKIP(mounts, call)                                                           \
    do {                                                                                      \
        if (!(call)) GTEST_SKIP() << "mounting is not permitted here: " << (mounts).problem(); \
    } while (0)

}  // namespace dunmere::test
