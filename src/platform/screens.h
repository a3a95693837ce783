#pragma once
// The X11 desktop as screen recording sees it: monitors (XRandR 1.5), top-level
// windows (EWMH) and the Escape key. Every call opens its own connection, so
// any thread may call; errors on a vanished window are answers, not crashes.
#include <cstdint>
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
struct XPoint32 {
    std::int32_t x = 0, y = 0;
};
// The mouse pointer on the root window; nothing without a display or when the
// pointer is on another screen.
std::optional<XPoint32> x_pointer();
// Escape is held down now (XQueryKeymap); nothing without a display.
std::optional<bool> x_escape_down();

}  // namespace platform
