#pragma once
// Which monitor a point of the desktop is on: the one lookup of every small
// window's placement, and the one window utility X11 has no form of.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"

namespace overlay {

// The first monitor whose rectangle holds the point (right and bottom edges
// out); a point on none is the primary's (marked, else the first); nothing
// without monitors.
std::optional<lib::MonitorArea> monitor_at(const std::vector<lib::MonitorArea>& monitors, int x, int y);

// The monitor under the mouse (the point 0, 0 when the pointer cannot be read).
std::optional<lib::MonitorArea> monitor_under_cursor(lib::App& app);

// The monitor the desktop marks primary, else the one holding the desktop's
// origin, else the first; nothing without monitors.
std::optional<lib::MonitorArea> primary_monitor(const std::vector<lib::MonitorArea>& monitors);

// A see-through window on a desktop without a compositing manager is painted
// black where it means to show the desktop: there only `drawn` (window
// pixels) is kept. With a compositor, or when that cannot be told, the whole
// window is drawn.
lib::Status draw_see_through(lib::App& app, std::string_view label, const std::vector<lib::ScreenRect>& drawn);

// For see-through windows that cover `areas` whole, one for each: on a
// desktop without a compositing manager, the desktop's picture there as a
// data URL for the page to show beneath itself, taken a moment after the
// call (windows hidden just before have left the screen by then). Nothing
// with a compositor, when that cannot be told, or when a picture cannot be
// taken (logged).
std::vector<std::shared_ptr<const std::string>> see_through_backdrops(const std::vector<lib::ScreenRect>& areas);
// The same for one area that no window of ours covers now, taken at once.
std::shared_ptr<const std::string> see_through_backdrop(const lib::ScreenRect& area);

// Windows cannot be left out of screen capture on X11: logged once, nothing done.
void refresh_capture_exclusion(std::string_view label);

}  // namespace overlay
