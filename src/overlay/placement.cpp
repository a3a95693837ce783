/*
 * Chooses a pill's rectangle from its logical size, the mode, the monitors and a position read
 * from the settings. place_pill tries the saved position first where it counts and falls back to a
 * corner or the bottom centre of the primary monitor's work area. Nothing here moves a window or
 * keeps state.
 */
#include "overlay/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "overlay/monitors.h"

namespace overlay {

namespace {

std::int32_t scaled(double value, double scale) {
    const double r = std::round(value * scale);
    // Clamped while still a double, because converting a value outside the 32-bit range is
    // undefined; negative sizes become 0.
    return static_cast<std::int32_t>(std::clamp(r, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

bool holds(const Rect& area, const Rect& r) {
    return r.x >= area.x && r.y >= area.y &&
           static_cast<std::int64_t>(r.x) + r.w <= static_cast<std::int64_t>(area.x) + area.w &&
           static_cast<std::int64_t>(r.y) + r.h <= static_cast<std::int64_t>(area.y) + area.h;
}

// Needs at least one monitor, which place_pill checks first. The pill's size comes from the scale
// of the monitor under its top-left corner, and the whole pill must then fit a single work area:
// 300 wide at x = 1700 ends at 2000 and is refused on a lone 1920 wide monitor.
std::optional<Rect> at_saved(double width, double height, const std::vector<Monitor>& monitors, const Point& p) {
    const auto on = monitor_at(monitors, p.x, p.y);
    const double s = on ? on->scale : primary_monitor(monitors)->scale;
    const Rect r{p.x, p.y, scaled(width, s), scaled(height, s)};
    // A pill left on a monitor that is gone would hide its stop button.
    for (const auto& m : monitors)
        if (holds(m.work, r)) return r;
    return std::nullopt;
}

}  // namespace

std::optional<Point> saved_position(const config::Config& settings, const std::string& label) {
    const auto* value = config::find(settings, "overlay." + label + "_pos");
    if (!value || !value->is_array() || value->size() < 2) return std::nullopt;
    const auto& x = (*value)[0];
    const auto& y = (*value)[1];
    if (!x.is_number_integer() || !y.is_number_integer()) return std::nullopt;
    const auto fits = [](const nlohmann::json& v) {
        // Unsigned values are compared as unsigned first, since a huge one read as int64 could
        // turn negative and seem to fit.
        if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
        const auto n = v.get<std::int64_t>();
        return n >= INT32_MIN && n <= INT32_MAX;
    };
    if (!fits(x) || !fits(y)) return std::nullopt;
    return Point{static_cast<std::int32_t>(x.get<std::int64_t>()), static_cast<std::int32_t>(y.get<std::int64_t>())};
}

std::optional<Rect> place_pill(const std::string& label, double width, double height, std::uint8_t mode,
                               const std::vector<Monitor>& monitors, const std::optional<Point>& saved) {
    if (monitors.empty()) return std::nullopt;
    // For "call" a saved position is ignored in every mode but Saved; other labels use theirs
    // whatever the mode.
    const bool use_saved = label != "call" || mode == static_cast<std::uint8_t>(Placement::Saved);
    if (use_saved && saved)
        if (auto r = at_saved(width, height, monitors, *saved)) return r;
    const Monitor m = *primary_monitor(monitors);
    const double s = m.scale;
    const Rect& wa = m.work;
    const std::int32_t pw = scaled(width, s), ph = scaled(height, s);
    const std::int32_t m24 = scaled(24, s), m16 = scaled(16, s);
    switch (mode) {
        case 0:
            // In a 1920 × 1040 work area at 0, 0 and scale 1, a 300 × 80 pill lands at 810, 944.
            return Rect{wa.x + (wa.w - pw) / 2, wa.y + wa.h - ph - m16, pw, ph};
        case 2:
        case 3:
        case 4:
            // Saved comes here when no saved position is usable, and BesideRegion gets the same
            // bottom right corner.
            return Rect{wa.x + wa.w - pw - m24, wa.y + wa.h - ph - m16, pw, ph};
        default:
            return Rect{wa.x + wa.w - pw - m24, wa.y + m24, pw, ph};
    }
}

}  // namespace overlay
