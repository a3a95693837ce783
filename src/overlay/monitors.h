#pragma once
// The monitors as the small windows place themselves on them, and the one
// window utility X11 has no form of.
#include <optional>
#include <string_view>
#include <vector>

#include "lib/app.h"

namespace overlay {

// The monitor holding the desktop's origin (where the primary one sits),
// else the first; nothing without monitors.
std::optional<lib::MonitorArea> primary_monitor(const std::vector<lib::MonitorArea>& monitors);
// The first monitor holding the point (right and bottom edges out), else the primary.
std::optional<lib::MonitorArea> monitor_at(lib::App& app, int x, int y);

// Windows cannot be left out of screen capture on X11: logged once, nothing done.
void refresh_capture_exclusion(std::string_view label);

}  // namespace overlay
