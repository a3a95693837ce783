/*
 * Converts between the bubble's stored geometry and rectangles on the screen. Sizes are logical:
 * they are multiplied by a monitor's scale on the way to the screen and divided by it on the way
 * back, while positions stay in physical pixels throughout. Settings are checked for finiteness
 * and range as they are read, so placement starts from bounded numbers. Nothing here keeps state
 * or touches a window.
 */
#include "campreview/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "overlay/monitors.h"

namespace campreview {
namespace {

constexpr double kMinW = 120, kMaxW = 1280, kMinH = 108, kMaxH = 960;

// Clamps before the cast, since casting a double outside int's range is undefined: 3e9 becomes
// 2147483647. The value must not be NaN, which clamp lets through.
int saturated(double value) {
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::round(value), lo, hi));
}

double clamped_size(const config::Config& settings, const char* key, double fallback, double lo, double hi) {
    const double value = config::get_f64(settings, key, fallback);
    // A non-finite value takes the fallback, not a limit, while a finite one is clamped: a width
    // of 5000 becomes 1280.
    return std::clamp(std::isfinite(value) ? value : fallback, lo, hi);
}

std::optional<double> finite_number(const config::Config& settings, const char* key) {
    const auto* value = config::find(settings, key);
    if (!value || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

bool holds(const lib::ScreenRect& area, int x, int y) {
    // The right and bottom edges are exclusive, so adjoining monitors do not both hold a point: an
    // area from 0 with width 1920 holds 1919 but not 1920. The sums are 64-bit so that they cannot
    // overflow.
    return area.x <= x && area.y <= y && x < std::int64_t{area.x} + area.w && y < std::int64_t{area.y} + area.h;
}

int physical(double logical, double scale, int most) {
    // The inner max keeps clamp's upper limit from falling below its lower one. A logical 288 at
    // scale 1.5 gives 432.
    return static_cast<int>(std::clamp(std::round(logical * scale), 0.0, static_cast<double>(std::max(most, 0))));
}

}  // namespace

BubbleGeometry saved_geometry(const config::Config& settings) {
    BubbleGeometry geometry;
    geometry.width = clamped_size(settings, "recording.camera_preview_w", 288, kMinW, kMaxW);
    geometry.height = clamped_size(settings, "recording.camera_preview_h", 162, kMinH, kMaxH);
    const auto x = finite_number(settings, "recording.camera_preview_x");
    const auto y = finite_number(settings, "recording.camera_preview_y");
    // One coordinate alone is dropped, and the bubble then goes to its default corner.
    if (x && y) geometry.position = std::pair{saturated(*x), saturated(*y)};
    return geometry;
}

std::optional<lib::ScreenRect> bubble_bounds(const std::vector<lib::MonitorArea>& monitors,
                                             const BubbleGeometry& geometry, std::pair<int, int> cursor) {
    if (geometry.position) {
        const auto [x, y] = *geometry.position;
        for (const auto& m : monitors) {
            if (!holds(m.work, x, y)) continue;
            const int w = physical(geometry.width, m.scale, m.work.w);
            const int h = physical(geometry.height, m.scale, m.work.h);
            // Since w and h are at most the work area's, moving left or up cannot pass its near
            // edges. With an area from 0 to 1920 and w = 288, a saved x of 1800 becomes 1632.
            return lib::ScreenRect{std::min(x, m.work.x + m.work.w - w), std::min(y, m.work.y + m.work.h - h), w, h};
        }
    }
    const auto m = overlay::monitor_at(monitors, cursor.first, cursor.second);
    if (!m) return std::nullopt;
    const int margin = saturated(24 * m->scale);
    const int w = physical(geometry.width, m->scale, std::numeric_limits<int>::max());
    const int h = physical(geometry.height, m->scale, std::numeric_limits<int>::max());
    // With a work area 1040 high starting at 0, scale 1 and height 162, the top is 1040 - 24 - 162
    // = 854.
    return lib::ScreenRect{m->work.x + margin, m->work.y + m->work.h - margin - h, w, h};
}

std::optional<BubbleGeometry> geometry_to_save(const BubbleGeometry& configured, const lib::ScreenRect& bounds,
                                               double scale) {
    // Written as a negation so that NaN is refused along with zero and negative scales, before the
    // divisions below.
    if (!(scale > 0)) return std::nullopt;
    BubbleGeometry now;
    now.width = std::clamp(std::round(bounds.w / scale), kMinW, kMaxW);
    now.height = std::clamp(std::round(bounds.h / scale), kMinH, kMaxH);
    now.position = std::pair{bounds.x, bounds.y};
    // The tolerance absorbs rounding: a configured width of 300.4 opens at 300 pixels at scale 1
    // and reads back as 300, which is no change. An unset configured position never equals a set
    // one, so the first close stores the place.
    const bool same_size = std::abs(now.width - configured.width) < 1 && std::abs(now.height - configured.height) < 1;
    if (same_size && configured.position == now.position) return std::nullopt;
    return now;
}

}  // namespace campreview
