#include "TrayHost.h"

#include <poll.h>

// After every other header: Xlib defines macros (None, Status, Bool) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dunmere::test {

namespace {

// Where the tray stands, and the size it gives an icon.
constexpr int kTrayX = 1800, kTrayY = 1040, kIconSize = 32;
// The opcodes of the tray and XEmbed protocols used here.
constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;

// An icon can go (its program ends) between a request and the tray's answer: errors about
// windows that are gone are the tray's to ignore, not the test process's end.
int ignoreError(Display*, XErrorEvent*) { return 0; }
XErrorHandler previousHandler = nullptr;

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

TrayHost::TrayHost() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why_ = "no display";
        return;
    }
    display_ = display;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Atom selection =
        XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    if (XGetSelectionOwner(display, selection) != 0) {
        why_ = "the display already has a tray";
        return;
    }
    previousHandler = XSetErrorHandler(ignoreError);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x303030;
    attributes.event_mask = SubstructureNotifyMask;
    window_ =
        XCreateWindow(display, root, kTrayX, kTrayY, 4 * kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    const long horizontal = 0;
    XChangeProperty(display, window_, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XMapRaised(display, window_);
    XSetSelectionOwner(display, selection, window_, CurrentTime);
    if (XGetSelectionOwner(display, selection) != window_) {
        why_ = "the tray selection could not be taken";
        return;
    }
    // Icons that started before the tray wait for this announcement.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XSync(display, False);
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

TrayHost::~TrayHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Display* display = asDisplay(display_);
    if (!display) return;
    if (window_) {
        // An icon still docked goes back to the root before the tray's window goes: destroying
        // the tray would destroy the icon's window of another program with it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (icon_) {
            XUnmapWindow(display, icon_);
            XReparentWindow(display, icon_, DefaultRootWindow(display), 0, 0);
        }
        XDestroyWindow(display, window_);
        XSync(display, False);
    }
    XCloseDisplay(display);
    if (running_) XSetErrorHandler(previousHandler);
}

bool TrayHost::iconCentre(int& x, int& y) const {
    if (!iconShown_) return false;
    Window icon = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        icon = icon_;
    }
    // The icon takes the size it wants within the tray: asked where it is now, on a connection of
    // the caller's own (the tray's is its thread's).
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = 0, child = 0;
    int left = 0, top = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    const bool found = icon &&
                       XGetGeometry(display, icon, &root, &left, &top, &width, &height, &border, &depth) &&
                       XTranslateCoordinates(display, icon, root, static_cast<int>(width / 2),
                                             static_cast<int>(height / 2), &x, &y, &child);
    XCloseDisplay(display);
    return found;
}

void TrayHost::serve() {
    Display* display = asDisplay(display_);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(display, "_XEMBED", False);
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (!stop_) {
        if (!XPending(display)) {
            poll(&connection, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        std::lock_guard<std::mutex> lock(mutex_);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == kRequestDock) {
            const auto icon = static_cast<Window>(event.xclient.data.l[2]);
            XSelectInput(display, icon, StructureNotifyMask);
            XReparentWindow(display, icon, window_, 0, 0);
            XResizeWindow(display, icon, kIconSize, kIconSize);
            XEvent embedded{};
            embedded.xclient.type = ClientMessage;
            embedded.xclient.window = icon;
            embedded.xclient.message_type = xembed;
            embedded.xclient.format = 32;
            embedded.xclient.data.l[0] = CurrentTime;
            embedded.xclient.data.l[1] = kEmbeddedNotify;
            embedded.xclient.data.l[3] = static_cast<long>(window_);
            XSendEvent(display, icon, False, NoEventMask, &embedded);
            XMapRaised(display, icon);
            icon_ = icon;
            XFlush(display);
        } else if (event.type == MapNotify && event.xmap.window == icon_) {
            iconShown_ = true;
        } else if ((event.type == UnmapNotify && event.xunmap.window == icon_) ||
                   (event.type == DestroyNotify && event.xdestroywindow.window == icon_)) {
            iconShown_ = false;
            if (event.type == DestroyNotify) icon_ = 0;
        }
    }
}

}  // namespace dunmere::test
