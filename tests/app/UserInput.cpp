/*
 * Synthesises mouse clicks and key presses through the XTest extension, and looks on the X server
 * for an open menu belonging to a given process. Each call opens its own connection and closes it
 * on return, so no state carries over between calls. A false result from the input functions means
 * nothing was sent; true means the server has processed the events, not that a program has reacted
 * to them.
 */
#include "UserInput.h"

// After every other header: Xlib defines macros (None, Status, Bool) that clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace dunmere::test {

namespace {

struct OpenDisplay {
    Display* display = XOpenDisplay(nullptr);
    ~OpenDisplay() {
        if (display) XCloseDisplay(display);
    }
};

// A null display gives false too, so callers need no separate check for a failed connection.
bool testExtension(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return display && XTestQueryExtension(display, &event, &error, &major, &minor);
}

// The first 32-bit value of the window's property, if it has one of that type.
bool cardinalProperty(Display* display, Window window, const char* name, Atom type, unsigned long& value) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return false;
    const bool found = data && actual == type && format == 32 && count == 1;
    // Xlib hands back format 32 items as longs, even where a long has 64 bits, hence the cast to
    // unsigned long.
    if (found) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return found;
}

}  // namespace

bool clickAt(int x, int y, unsigned button) {
    OpenDisplay x11;
    if (!testExtension(x11.display)) return false;
    // Screen -1 means the one the pointer is on. The move comes first because button events land
    // wherever the pointer is.
    XTestFakeMotionEvent(x11.display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(x11.display, button, True, CurrentTime);
    XTestFakeButtonEvent(x11.display, button, False, CurrentTime);
    // Waits until the server has handled the queued events, before the connection closes.
    XSync(x11.display, False);
    return true;
}

bool pressKey(const std::string& keysym) {
    OpenDisplay x11;
    if (!testExtension(x11.display)) return false;
    const KeySym symbol = XStringToKeysym(keysym.c_str());
    // Code 0 covers both an unknown name and a symbol no key produces. Modifiers are not pressed:
    // "A" gives the same key as "a".
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(x11.display, symbol);
    if (code == 0) return false;
    XTestFakeKeyEvent(x11.display, code, True, CurrentTime);
    XTestFakeKeyEvent(x11.display, code, False, CurrentTime);
    XSync(x11.display, False);
    return true;
}

bool menuShown(int pid) {
    OpenDisplay x11;
    if (!x11.display) return false;
    const Atom popup = XInternAtom(x11.display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    const Atom dropdown = XInternAtom(x11.display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // Lists only the root's direct children, where menus sit because window managers do not
    // reparent override-redirect windows.
    if (!XQueryTree(x11.display, DefaultRootWindow(x11.display), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x11.display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        unsigned long owner = 0, type = 0;
        if (!cardinalProperty(x11.display, children[i], "_NET_WM_PID", XA_CARDINAL, owner) ||
            owner != static_cast<unsigned long>(pid))
            continue;
        if (cardinalProperty(x11.display, children[i], "_NET_WM_WINDOW_TYPE", XA_ATOM, type))
            shown = type == popup || type == dropdown;
    }
    if (children) XFree(children);
    return shown;
}

}  // namespace dunmere::test
