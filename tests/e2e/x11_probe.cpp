// Looks at and acts on top-level windows of the X display as a user or a
// window manager would, for the end-to-end tests (Xvfb runs no window manager):
//
//   x11_probe state TITLE         prints "viewable", "unmapped" or "absent"
//   x11_probe class TITLE         prints the window's WM_CLASS: its instance
//                                 and class names, one line each
//   x11_probe icons TITLE         prints the size of each picture of the
//                                 window's icon (_NET_WM_ICON), one "WxH" a line
//   x11_probe close TITLE         asks the window to close (WM_DELETE_WINDOW)
//   x11_probe press-return TITLE  focuses the window and presses Return
//   x11_probe press-alt TITLE KEY focuses the window and presses Alt+KEY (KEY
//                                 a keysym name such as "s": a button's access key)
//   x11_probe hold-size TITLE W H keeps the window at W by H pixels until its
//                                 standard input closes, as a window manager
//                                 that ignores size hints (a tiling one) does;
//                                 prints "holding" once the size is set
//
// TITLE is matched exactly against the window's name. Exit status 0 on
// success, 1 when the window is absent (except for state), 2 on bad use.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::optional<std::string> window_name(Display* display, Window window) {
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value) return std::nullopt;
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> name;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 && list)
        name = list[0];
    if (list) XFreeStringList(list);
    XFree(property.value);
    return name;
}

// The first child of the root window named `title`; GTK windows are direct
// children of the root when no window manager reparents them.
std::optional<Window> find_window(Display* display, const std::string& title) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int index = 0; index < count && !found; ++index)
        if (window_name(display, children[index]) == title) found = children[index];
    if (children) XFree(children);
    return found;
}

int print_state(Display* display, const std::string& title) {
    const std::optional<Window> window = find_window(display, title);
    if (!window) {
        std::puts("absent");
        return 0;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, *window, &attributes);
    std::puts(attributes.map_state == IsViewable ? "viewable" : "unmapped");
    return 0;
}

int print_class(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) {
        std::fputs("x11_probe: the window has no WM_CLASS\n", stderr);
        return 1;
    }
    std::printf("%s\n%s\n", hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return 0;
}

// _NET_WM_ICON is a list of pictures, each its width, its height and then
// width * height pixels, all as 32-bit values (longs on the client side).
int print_icons(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 16L * 1024 * 1024, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) != Success ||
        type != XA_CARDINAL || format != 32) {
        if (data) XFree(data);
        std::fputs("x11_probe: the window has no _NET_WM_ICON\n", stderr);
        return 1;
    }
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    unsigned long index = 0;
    while (index + 2 <= count) {
        const unsigned long width = values[index] & 0xFFFFFFFFUL;
        const unsigned long height = values[index + 1] & 0xFFFFFFFFUL;
        if (width * height > count - index - 2) break;
        std::printf("%lux%lu\n", width, height);
        index += 2 + width * height;
    }
    XFree(data);
    return index == count ? 0 : 1;
}

int ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

int press_return(Display* display, Window window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode key = XKeysymToKeycode(display, XK_Return);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
    return 0;
}

int press_alt(Display* display, Window window, KeySym key) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
    return 0;
}

// Takes the window manager's part (possible only while none runs): every
// request to configure or map a top-level window comes here. Other windows get
// what they ask for; the held window keeps its size, and is told so by a
// synthetic ConfigureNotify, as a window manager refusing a request must.
int hold_size(Display* display, Window window, unsigned int width, unsigned int height) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    // The window keeps the keyboard focus, as under a window manager: without
    // one the focus follows the pointer, which the smaller window may leave.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XResizeWindow(display, window, width, height);
    XSync(display, False);
    std::puts("holding");
    std::fflush(stdout);
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                XMapWindow(display, event.xmaprequest.window);
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& request = event.xconfigurerequest;
                XWindowChanges changes{request.x,
                                       request.y,
                                       static_cast<int>(request.width),
                                       static_cast<int>(request.height),
                                       request.border_width,
                                       request.above,
                                       request.detail};
                unsigned long mask = request.value_mask;
                if (request.window == window) {
                    changes.width = static_cast<int>(width);
                    changes.height = static_cast<int>(height);
                    mask |= CWWidth | CWHeight;
                }
                XConfigureWindow(display, request.window, static_cast<unsigned int>(mask), &changes);
                if (request.window == window) {
                    XWindowAttributes attributes{};
                    XGetWindowAttributes(display, window, &attributes);
                    XEvent notify{};
                    notify.xconfigure.type = ConfigureNotify;
                    notify.xconfigure.event = window;
                    notify.xconfigure.window = window;
                    notify.xconfigure.x = attributes.x;
                    notify.xconfigure.y = attributes.y;
                    notify.xconfigure.width = attributes.width;
                    notify.xconfigure.height = attributes.height;
                    notify.xconfigure.border_width = attributes.border_width;
                    notify.xconfigure.above = None;
                    notify.xconfigure.override_redirect = False;
                    XSendEvent(display, window, False, StructureNotifyMask, &notify);
                }
            }
        }
        XFlush(display);
        if (poll(watched, 2, -1) < 0 && errno != EINTR) return 1;
        if (watched[1].revents != 0) {
            char ignored = 0;
            if (read(STDIN_FILENO, &ignored, 1) <= 0) return 0;
        }
    }
}

// A positive pixel count, or 0 for anything else.
unsigned int pixels(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= 10000 ? static_cast<unsigned int>(value) : 0;
}

constexpr const char* USAGE =
    "usage: x11_probe state|class|icons|close|press-return TITLE, x11_probe press-alt TITLE KEY, or "
    "x11_probe hold-size TITLE W H\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string action = argc > 1 ? argv[1] : "";
    if (argc != (action == "hold-size" ? 5 : action == "press-alt" ? 4 : 3)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string title = argv[2];
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("x11_probe: cannot open the display\n", stderr);
        return 2;
    }
    if (action == "state") return print_state(display.get(), title);
    const std::optional<Window> window = find_window(display.get(), title);
    if (!window) {
        std::fprintf(stderr, "x11_probe: no window named \"%s\"\n", title.c_str());
        return 1;
    }
    if (action == "class") return print_class(display.get(), *window);
    if (action == "icons") return print_icons(display.get(), *window);
    if (action == "close") return ask_to_close(display.get(), *window);
    if (action == "press-return") return press_return(display.get(), *window);
    if (action == "press-alt") {
        const KeySym key = XStringToKeysym(argv[3]);
        if (key == NoSymbol) {
            std::fputs(USAGE, stderr);
            return 2;
        }
        return press_alt(display.get(), *window, key);
    }
    if (action == "hold-size") {
        const unsigned int width = pixels(argv[3]);
        const unsigned int height = pixels(argv[4]);
        if (width == 0 || height == 0) {
            std::fputs(USAGE, stderr);
            return 2;
        }
        return hold_size(display.get(), *window, width, height);
    }
    std::fputs(USAGE, stderr);
    return 2;
}
