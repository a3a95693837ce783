#pragma once
// Whether the desktop composites its windows: only then do see-through
// windows show what is below them.
#include <optional>

namespace platform {

// A compositing manager owns _NET_WM_CM_S<screen>; nothing without a display.
std::optional<bool> x_compositing();

}  // namespace platform
