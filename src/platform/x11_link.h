#pragma once
// An Xlib connection of our own. Errors on it are kept for the code that made
// the request instead of reaching the window shell's handler.
// Only platform sources include this header (it brings Xlib in).
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>

namespace platform::x11 {

class Link {
public:
    // Opens $DISPLAY; check with `ok()`.
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    // Waits for the server to handle every request so far and returns the
    // first error code they caused since the last call (0: none).
    int sync_error();
    // Closes the connection now.
    void close();
    // Forgets a connection whose server went away without closing it: its
    // lock may be held by the call that met the end.
    void abandon();

private:
    Display* display_ = nullptr;
};

// The X client that made a window: every client's windows share the bits
// outside the server's resource mask.
XID client_of(Display* display, Window window);

// The server's text for an error code, e.g. "BadAccess (attempt to access private resource denied)".
std::string error_text(Display* display, int code);

// What happens when a connection that is not a Link (the toolkit's own) loses
// its server: `handler` runs on the thread that met the loss and must not
// return (the process ends in it). Replaces the toolkit's handler, which
// ends the process at once; install it after the toolkit opened its display.
void on_lost_toolkit_display(std::function<void()> handler);

}  // namespace platform::x11
