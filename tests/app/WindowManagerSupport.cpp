// A window manager on the test display and what the X server says about the windows on it:
// stacking order, outer rectangles and the pixels on screen, as a user sees them, whatever the
// toolkit believes.
#include "AppTestSupport.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

// After every other header: Xlib defines macros (None, Status, Bool) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dunmere::test {

namespace {

struct Display_ {
    Display* display = XOpenDisplay(nullptr);
    ~Display_() {
        if (display) XCloseDisplay(display);
    }
};

// Whether a window manager holds the screen's WM_Sn selection.
bool windowManagerOwnsScreen() {
    Display_ x;
    if (!x.display) return false;
    const std::string name = "WM_S" + std::to_string(DefaultScreen(x.display));
    const Atom selection = XInternAtom(x.display, name.c_str(), False);
    return XGetSelectionOwner(x.display, selection) != 0;
}

std::string titleOf(Display* display, Window window) {
    XTextProperty property;
    if (!XGetWMName(display, window, &property) || !property.value) return "";
    std::string title;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= 0 && count > 0 && list) {
        title = list[0];
        XFreeStringList(list);
    }
    XFree(property.value);
    return title;
}

// The title of `window` or of the first titled window inside it (a manager's frame holds the
// client window a level or two down).
std::string titleWithin(Display* display, Window window, int depth) {
    std::string title = titleOf(display, window);
    if (!title.empty() || depth == 0) return title;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return "";
    for (unsigned int i = 0; i < count && title.empty(); ++i) title = titleWithin(display, children[i], depth - 1);
    if (children) XFree(children);
    return title;
}

// Calls `visit` for each mapped child of the root window, bottom first, with its title.
void forEachTopLevel(const std::function<void(Display*, Window, const std::string&)>& visit) {
    Display_ x;
    if (!x.display) return;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display, DefaultRootWindow(x.display), &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x.display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        visit(x.display, children[i], titleWithin(x.display, children[i], 3));
    }
    if (children) XFree(children);
}

}  // namespace

WindowManager::WindowManager() {
    if (windowManagerOwnsScreen()) {
        why_ = "the display already has a window manager";
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why_ = "cannot fork the window manager";
        return;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto end = deadlineIn(std::chrono::seconds(60));
    while (!windowManagerOwnsScreen()) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            why_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "no window manager (the package openbox is not installed; scripts/setup installs it)"
                       : "openbox did not start";
            return;
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            why_ = "openbox did not take the screen";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = pid;
    // Windows shown from now on are managed; let the toolkit see the manager's first messages.
    pumpEvents(200);
}

WindowManager::~WindowManager() {
    if (pid_ <= 0) return;
    // openbox now and then stays in its main loop after SIGTERM (seen once in many runs, the test
    // then hung in its teardown): it gets a while to end, then SIGKILL.
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pumpEvents(200);
}

std::vector<std::string> stackingOrder() {
    std::vector<std::string> titles;
    forEachTopLevel([&](Display*, Window, const std::string& title) {
        if (!title.empty()) titles.push_back(title);
    });
    return titles;
}

ScreenRect outerRectOf(const std::string& title) {
    ScreenRect rect;
    forEachTopLevel([&](Display* display, Window window, const std::string& found) {
        if (found != title) return;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) return;
        rect = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                attributes.height + 2 * attributes.border_width};
    });
    return rect;
}

bool saveScreen(const std::string& file) {
    Display_ x;
    if (!x.display) return false;
    const Window root = DefaultRootWindow(x.display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x.display, root, &attributes)) return false;
    // One read of the root window: the pixels the screen shows, whatever visual each window
    // drew in. xwd, where windows use a visual other than the root's (GTK's do on Xvfb), reads
    // the screen window by window and leaves one that lies wholly within another black: the main
    // window over the one the sign-in opened, a dialog centred on its parent.
    XImage* image = XGetImage(x.display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    // The channels at 8 bits, whatever the depth of the visual.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<char>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
    };
    std::string picture =
        "P6\n" + std::to_string(image->width) + " " + std::to_string(image->height) + "\n255\n";
    picture.reserve(picture.size() + static_cast<std::size_t>(image->width) * image->height * 3);
    for (int row = 0; row < image->height; ++row)
        for (int column = 0; column < image->width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            picture += channel(pixel, image->red_mask);
            picture += channel(pixel, image->green_mask);
            picture += channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(picture.data(), static_cast<std::streamsize>(picture.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace dunmere::test
