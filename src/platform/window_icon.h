#pragma once
// The icon a running program's window shows itself (_NET_WM_ICON).
#include <cstdint>
#include <optional>

#include "platform/icon_theme.h"

namespace platform {

// The window's own icon scaled to `size` × `size` pixels (from the smallest of
// its images that is at least that large, else the largest); nothing without
// a display or an icon.
std::optional<IconPixels> x_window_icon(std::uint64_t window, int size);

}  // namespace platform
