// Real mounts for the tests of disks that go away, as root; where mounting is not permitted the
// test skips with a message (MOUNT_OR_SKIP).
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace dunmere::test {

// The test's mounts, all undone at its end. A "disk" is a tmpfs kept mounted in a folder of its
// own and bind-mounted where the test wants it: unmounting that bind is the disk going away with
// its files kept, mounting it again is the disk coming back. The tmpfs's source names the disk, as
// a disk's label would. A real disk is an ext4 file system in an image file, on a loop device.
class Mounts {
public:
    ~Mounts() {
        for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at)
            if (::umount2(at->c_str(), 0) != 0) ::umount2(at->c_str(), MNT_DETACH);
        for (const std::string& device : loops_) {
            const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                ::ioctl(fd, LOOP_CLR_FD, 0);
                ::close(fd);
            }
        }
    }
    bool tmpfs(const std::string& path, const std::string& source = "tmpfs",
               const std::string& options = "size=64m,mode=0755") {
        makeDirs(path);
        return record(::mount(source.c_str(), path.c_str(), "tmpfs", 0, options.c_str()), path);
    }
    // Makes the file system mounted at `path` read-only, or writable again.
    bool remountReadOnly(const std::string& path) { return remount(path, MS_RDONLY); }
    bool remountWritable(const std::string& path) { return remount(path, 0); }
    // A bind of a read-only file system is read-only itself: made writable with it.
    bool remountBindWritable(const std::string& path) { return remount(path, MS_BIND); }
    // Only this mount made read-only (`mount -o remount,bind,ro`), its file system left writable.
    bool remountBindReadOnly(const std::string& path) { return remount(path, MS_BIND | MS_RDONLY); }
    // A folder above mount points was renamed from `from` to `to`: the mounts moved with it.
    void renamed(const std::string& from, const std::string& to) {
        for (std::string& path : mounted_)
            if (path.compare(0, from.size(), from) == 0 && (path.size() == from.size() || path[from.size()] == '/'))
                path = to + path.substr(from.size());
    }
    // An ext4 file system of `megabytes` in the image file, attached to a free loop device (its path
    // in `device`).
    bool ext4Disk(const std::string& image, int megabytes, std::string& device) {
        return imageDisk(image, megabytes, "mkfs.ext4", {"-q", "-F"}, device);
    }
    // An exFAT file system, as most USB sticks carry: names that differ only in letter case are one
    // name on it. The kernel here may have no driver of its own for it: it is mounted through FUSE
    // (mountExfat).
    bool exfatDisk(const std::string& image, int megabytes, std::string& device) {
        return imageDisk(image, megabytes, "mkfs.exfat", {}, device);
    }
    bool mountExfat(const std::string& device, const std::string& path) {
        makeDirs(path);
        if (!run({systemProgram("mount.exfat-fuse"), device, path})) return false;
        mounted_.push_back(path);
        return true;
    }
    bool mountDevice(const std::string& device, const std::string& path, const std::string& type = "ext4",
                     unsigned long flags = 0) {
        makeDirs(path);
        return record(::mount(device.c_str(), path.c_str(), type.c_str(), flags, nullptr), path);
    }
    bool bind(const std::string& from, const std::string& to) {
        makeDirs(to);
        return record(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), to);
    }
    // A disk the program is reading at that moment (a check listing it, an upload) is busy, as a
    // user's unmount would find it: tried again until it is free, for half a minute (scaled) at most.
    bool unmount(const std::string& path) {
        for (const auto end = deadlineIn(std::chrono::seconds(30));;) {
            if (::umount2(path.c_str(), 0) == 0) break;
            problem_ = path + ": " + std::strerror(errno);
            if (errno != EBUSY || std::chrono::steady_clock::now() >= end) return false;
            ::usleep(100000);
        }
        auto at = std::find(mounted_.rbegin(), mounted_.rend(), path);
        if (at != mounted_.rend()) mounted_.erase(std::next(at).base());
        return true;
    }
    const std::string& problem() const { return problem_; }

private:
    // Where the PATH leaves out the system's own folders, the program is found there all the same.
    static std::string systemProgram(const std::string& name) {
        for (const char* folder : {"/usr/sbin/", "/sbin/"})
            if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
        return name;
    }
    // A file system made by `mkfs` (with `options` before the image) in an image file of
    // `megabytes`, attached to a free loop device (its path in `device`).
    bool imageDisk(const std::string& image, int megabytes, const std::string& mkfs,
                   const std::vector<std::string>& options, std::string& device) {
        {
            const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) != 0) {
                problem_ = image + ": " + std::strerror(errno);
                if (fd >= 0) ::close(fd);
                return false;
            }
            ::close(fd);
        }
        std::vector<std::string> args{systemProgram(mkfs)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(image);
        if (!run(args)) return false;
        // Another test running beside this one may take the free device first: another is asked for.
        for (int tries = 0;; ++tries) {
            const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            if (control < 0) {
                problem_ = std::string("/dev/loop-control: ") + std::strerror(errno);
                return false;
            }
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            ::close(control);
            if (number < 0) {
                problem_ = std::string("no free loop device: ") + std::strerror(errno);
                return false;
            }
            device = "/dev/loop" + std::to_string(number);
            const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
            const bool attached = loop >= 0 && file >= 0 && ::ioctl(loop, LOOP_SET_FD, file) == 0;
            const int err = errno;
            if (!attached) problem_ = device + ": " + std::strerror(err);
            if (file >= 0) ::close(file);
            if (loop >= 0) ::close(loop);
            if (attached) {
                loops_.push_back(device);
                return true;
            }
            if (err != EBUSY || tries >= 20) return false;
        }
    }
    bool run(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            problem_ = args[0] + " cannot be run";
            return false;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        problem_ = args[0] + " failed";
        return false;
    }
    bool remount(const std::string& path, unsigned long flags) {
        if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | flags, nullptr) == 0) return true;
        problem_ = path + ": " + std::strerror(errno);
        return false;
    }
    bool record(int result, const std::string& path) {
        if (result != 0) {
            problem_ = path + ": " + std::strerror(errno);
            return false;
        }
        mounted_.push_back(path);
        return true;
    }
    std::vector<std::string> mounted_;
    std::vector<std::string> loops_;
    std::string problem_;
};

#define MOUNT_OR_SKIP(mounts, call)                                                           \
    do {                                                                                      \
        if (!(call)) GTEST_SKIP() << "mounting is not permitted here: " << (mounts).problem(); \
    } while (0)

}  // namespace dunmere::test
