// A tray on the test display for as long as the object lives: a small notification area at the
// bottom right of the screen that takes the screen's system tray selection and docks the icons
// programs ask it to (the XEmbed tray protocol a desktop's panel speaks), so that a program sees
// a tray and its icon is on screen, where a test can click it as a user does (UserInput.h).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace dunmere::test {

class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // False with the reason in `why` where no tray could be set up (no display, another tray).
    bool running() const { return running_; }
    const std::string& why() const { return why_; }
    // The middle of the docked icon on screen; false while none is docked and shown.
    bool iconCentre(int& x, int& y) const;

private:
    void serve();

    // The X connection and the tray's window (opaque here: Xlib's types stay in the source).
    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long icon_ = 0;
    std::atomic<bool> iconShown_{false};
    std::atomic<bool> stop_{false};
    bool running_ = false;
    std::string why_;
    std::thread thread_;
    mutable std::mutex mutex_;
};

}  // namespace dunmere::test
