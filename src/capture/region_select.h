#pragma once
// Region selection: one see-through window per monitor ("region-<n>", page
// region.html) on which the user drags the rectangle to record.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/app.h"

namespace capture {

// One monitor of the shell's list: rectangle, work area and scale.
using MonitorGeometry = lib::MonitorArea;

struct RegionWindow {
    std::string label;  // "region-" and the monitor's position in the list
    MonitorGeometry monitor;
    // The desktop's picture there as a data URL, taken before the window was
    // shown, when nothing composites (the page shows it beneath its dim); else empty.
    std::shared_ptr<const std::string> backdrop;
};

// The windows of the last opening, in monitor order, under their lock.
std::mutex& region_windows_lock();
std::vector<RegionWindow>& region_windows();

// The focus thread "vl-region-focus" runs.
inline std::atomic<bool> REGION_FOCUS_ACTIVE{false};

// The position of the monitor holding the point (right and bottom edges out),
// else 0; nothing for an empty list.
std::optional<std::size_t> cursor_monitor(const std::vector<MonitorGeometry>& monitors, int x, int y);

// {"instant", "max_h", "origin", "top"}: `top` is the band above the work area
// in the page's pixels (null when not finite); without a monitor origin {0, 0}, top 0.
nlohmann::json region_view(const config::Config& settings, const std::optional<MonitorGeometry>& monitor);
// The view for the window `label`, from its entry of the last opening, with
// "label" and "backdrop" (the entry's picture, else null).
nlohmann::json region_view_for(const std::string& label);

// Minimises a shown main window (remembering that it did) and lays the
// region windows over the monitors.
void start_region_select(lib::App& app);
void open_region_select(lib::App& app);
// Hides every region window; they are kept for the next selection.
void hide_region_windows(lib::App& app);
// A drag began in `from`: every other region window drops its rectangle.
void region_began(const std::string& from);

// Keeps the keyboard focus on the region window under the mouse while one is shown.
void region_focus_loop(lib::App& app);

}  // namespace capture
