// Looks at and acts on top-level windows of the X display as a user or a
// window manager would, for the end-to-end tests (Xvfb runs no window manager):
//
//   x11_probe state TITLE         prints "viewable", "unmapped" or "absent"
//   x11_probe close TITLE         asks the window to close (WM_DELETE_WINDOW)
//   x11_probe press-return TITLE  focuses the window and presses Return
//
// TITLE is matched exactly against the window's name. Exit status 0 on
// success, 1 when the window is absent (except for state), 2 on bad use.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: x11_probe state|close|press-return TITLE\n", stderr);
        return 2;
    }
    const std::string action = argv[1];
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
    if (action == "close") return ask_to_close(display.get(), *window);
    if (action == "press-return") return press_return(display.get(), *window);
    std::fputs("usage: x11_probe state|close|press-return TITLE\n", stderr);
    return 2;
}
