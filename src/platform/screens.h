#pragma once
// The X11 desktop as screen recording sees it: monitors (XRandR 1.5), top-level
// windows (EWMH) and the Escape key. Every call opens its own connection, so
// any thread may call; errors on a vanished window are answers, not crashes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace platform {

struct XMonitor {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
    bool primary = false;
    std::uint16_t rotation = 0;        // degrees, of the monitor's first output's CRTC
    std::optional<std::string> model;  // the EDID monitor name, raw
};

// The monitors in the server's order. Error: no display.
lib::Result<std::vector<XMonitor>> x_monitors();

struct XRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
};

// Where the window's inside is on the root window; nothing when it is gone.
std::optional<XRect> x_window_rect(std::uint64_t window);
// The window exists on the display.
bool x_window_exists(std::uint64_t window);
// The window manager shows the window iconified (_NET_WM_STATE_HIDDEN).
bool x_window_hidden(std::uint64_t window);
// _NET_WM_PID of the window, when it has one.
std::optional<std::uint32_t> x_window_pid(std::uint64_t window);
// Top-level windows, bottom first (_NET_CLIENT_LIST_STACKING).
std::vector<std::uint64_t> x_client_windows();
// The window the window manager calls active (_NET_ACTIVE_WINDOW).
std::optional<std::uint64_t> x_active_window();
// The class part of WM_CLASS, at most 128 bytes; "" without one.
std::string x_window_class(std::uint64_t window);
// The window's title (_NET_WM_NAME, else WM_NAME); "" without one.
std::string x_window_title(std::uint64_t window);
// Maps the window again when it is iconified and asks the window manager to
// raise and activate it.
void x_raise_window(std::uint64_t window);
struct XPoint32 {
    std::int32_t x = 0, y = 0;
};
// The mouse pointer on the root window; nothing without a display or when the
// pointer is on another screen.
std::optional<XPoint32> x_pointer();
// The left or the right mouse button is held down now; nothing without a display.
std::optional<bool> x_main_button_down();
// What decides whether a top-level window can be recorded.
struct XWindowFacts {
    std::uint64_t id = 0;
    bool viewable = false;            // mapped and its parents too
    bool hidden = false;              // _NET_WM_STATE_HIDDEN
    bool on_current_desktop = true;   // _NET_WM_DESKTOP is the current one or all
    std::string title;                // _NET_WM_NAME, else WM_NAME
    bool normal_or_dialog = true;     // _NET_WM_WINDOW_TYPE (none given: normal)
    bool empty_input_shape = false;   // lets every click through
    std::uint64_t transient_for = 0;  // the window it belongs to, 0 for none
    std::optional<std::uint32_t> pid;
    std::optional<XRect> rect;  // the inside on the root window
};

// The managed top-level windows, top first (_NET_CLIENT_LIST_STACKING).
std::vector<XWindowFacts> x_window_stack();

// Escape is held down now (XQueryKeymap); nothing without a display.
std::optional<bool> x_escape_down();

struct XPointer {
    std::int32_t x = 0, y = 0;  // on the root window
    std::uint8_t buttons = 0;   // 1 left, 2 right, 4 middle
    std::string shape;          // the cursor's name (XFixes), "" when it has none
};

// Reads the pointer many times a second over one connection of its own; use
// it from one thread.
class XPointerReader {
public:
    XPointerReader();
    ~XPointerReader();
    XPointerReader(const XPointerReader&) = delete;
    XPointerReader& operator=(const XPointerReader&) = delete;
    // Nothing without a display or when the pointer cannot be read.
    std::optional<XPointer> read();
    // As x_window_rect, over the reader's connection rather than a new one.
    std::optional<XRect> window_rect(std::uint64_t window);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
