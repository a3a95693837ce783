// Our headers first: Xlib defines macros (Status, None) that clash with them.
#include "platform/plugin_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdlib>

namespace platform {
namespace {

// Owns one connection to the X server and one window on it. Sizes pass through two fields: what
// the program asks for is kept in expected_, and a reported size that differs from it waits in
// user_size_ until taken.
class X11PluginWindow : public PluginWindow {
public:
    X11PluginWindow(Display* display, Window window, bool resizable)
        : display_(display), window_(window), resizable_(resizable) {
        // With this protocol announced, the close box sends a message that handle_event can see;
        // without it a window manager may simply cut the connection.
        close_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &close_atom_, 1);
    }
    ~X11PluginWindow() override {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    unsigned long handle() const override { return window_; }

    void set_client_size(int width, int height) override {
        // Recorded before the request goes out: after asking for 800×600, a report of 800×600 is
        // ignored, while one of 900×600 counts as the user's.
        expected_ = {width, height};
        if (!resizable_) {
            XSizeHints hints{};
            // Equal limits ask the window manager for a fixed size. They are renewed on each call,
            // or the old limits would stand against the new size.
            hints.flags = PMinSize | PMaxSize;
            hints.min_width = hints.max_width = width;
            hints.min_height = hints.max_height = height;
            XSetWMNormalHints(display_, window_, &hints);
        }
        XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display_);
    }

    void show() override {
        XMapRaised(display_, window_);
        XFlush(display_);
    }

    std::vector<int> pump(int timeout_ms, const std::vector<int>& fds) override {
        // Slot 0 is the X connection, so the caller's descriptors begin at 1.
        std::vector<pollfd> polled{{ConnectionNumber(display_), POLLIN, 0}};
        for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
        // Events Xlib has already read no longer show on the socket, so poll could sleep through
        // them. When some are queued, poll is skipped, revents stay 0 and the result is empty; the
        // caller's descriptors get their turn in a later call.
        if (XPending(display_) == 0) ::poll(polled.data(), polled.size(), timeout_ms);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle_event(event);
        }
        std::vector<int> ready;
        for (std::size_t i = 1; i < polled.size(); ++i) {
            // A hang-up or an error counts as readable too, so the descriptor's owner gets to see
            // it.
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(polled[i].fd);
        }
        return ready;
    }

    bool close_requested() const override { return close_requested_; }

    // Taking clears the value; of several resizes between two takes, the last is returned.
    std::optional<std::pair<int, int>> take_user_size() override { return std::exchange(user_size_, std::nullopt); }

    // The desktop's own scale (Xft.dpi, which GTK and Qt follow too); the
    // screen's millimetres are often made up (100 dpi on a virtual screen)
    // and would have an editor draw itself larger than the size it asked for.
    double dpi() const override {
        if (const char* set = XGetDefault(display_, "Xft", "dpi")) {
            char* end = nullptr;
            const double value = std::strtod(set, &end);
            // "144" gives 144; text without a leading number, or a value such as 20 or 1000, falls
            // to 96.
            if (end != set && value >= 48 && value <= 480) return value;
        }
        return 96.0;
    }

private:
    void handle_event(const XEvent& event) {
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == close_atom_) {
            close_requested_ = true;
        } else if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
            const std::pair<int, int> size{event.xconfigure.width, event.xconfigure.height};
            if (size.first > 0 && size.second > 0 && size != expected_) user_size_ = size;
        }
    }

    Display* display_;
    Window window_;
    bool resizable_;
    Atom close_atom_;
    bool close_requested_ = false;
    std::pair<int, int> expected_{0, 0};
    std::optional<std::pair<int, int>> user_size_;
};

}  // namespace

lib::Result<std::unique_ptr<PluginWindow>> PluginWindow::create(const std::string& title, int width, int height,
                                                                bool resizable) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return lib::fail(std::string("нет связи с X-сервером"));
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // Asks for ConfigureNotify, which carries the size changes.
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWEventMask, &attributes);
    if (!window) {
        XCloseDisplay(display);
        return lib::fail(std::string("XCreateWindow"));
    }
    Xutf8SetWMProperties(display, window, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    auto result = std::make_unique<X11PluginWindow>(display, window, resizable);
    // Goes through the same method as later changes, so expected_ and the fixed-size hints are set
    // before the window is shown.
    result->set_client_size(width, height);
    return std::unique_ptr<PluginWindow>(std::move(result));
}

}  // namespace platform
