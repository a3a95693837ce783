#pragma once
// Which monitor a point of the desktop is on: the one lookup of every small
// window's placement.
#include <optional>
#include <vector>

#include "lib/app.h"

namespace overlay {

// The first monitor whose rectangle holds the point (right and bottom edges out).
std::optional<lib::MonitorArea> monitor_at(const std::vector<lib::MonitorArea>& monitors, int x, int y);

// The monitor under the mouse (the point 0, 0 when the pointer cannot be read).
std::optional<lib::MonitorArea> monitor_under_cursor(lib::App& app);

}  // namespace overlay
