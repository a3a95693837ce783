#include "regionframe/state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "overlay/monitors.h"
#include "overlay/pill_shape.h"

namespace regionframe {
namespace {

std::mutex g_region_lock;
std::optional<RegionState> g_region;

}  // namespace

std::optional<RegionState> region_state() {
    std::lock_guard lock(g_region_lock);
    if (g_region && g_region->active != 0) return g_region;
    return std::nullopt;
}

void set_state(const std::optional<RegionState>& region) {
    {
        std::lock_guard lock(g_region_lock);
        g_region = region;
    }
    overlay::set_call_placement(std::nullopt);
    if (!region) RELEASE_WATCH.store(false, std::memory_order_release);
}

}  // namespace regionframe

namespace overlay {
namespace {

std::mutex g_placement_lock;
std::optional<CallPlacement> g_placement;

std::int64_t right(const lib::ScreenRect& r) { return std::int64_t{r.x} + r.w; }
std::int64_t bottom(const lib::ScreenRect& r) { return std::int64_t{r.y} + r.h; }

int scaled(double logical, double scale) {
    const double px = std::round(logical * scale);
    if (!(px > 0)) return 0;
    return static_cast<int>(std::min(px, static_cast<double>(std::numeric_limits<int>::max())));
}

// Limited to at most `high` (itself at least `low`), then raised to `low`.
std::int64_t into(std::int64_t v, std::int64_t low, std::int64_t high) {
    return std::max(std::min(v, std::max(low, high)), low);
}

}  // namespace

std::optional<CallPlacement> call_placement() {
    std::lock_guard lock(g_placement_lock);
    return g_placement;
}

void set_call_placement(const std::optional<CallPlacement>& placement) {
    std::lock_guard lock(g_placement_lock);
    g_placement = placement;
}

MonitorLayout monitor_layout(lib::App& app) {
    const auto monitors = app.monitors();
    MonitorLayout layout;
    layout.monitors = monitors;
    layout.fallback = primary_monitor(monitors);
    return layout;
}

std::optional<std::size_t> monitor_index_for_rect(const std::vector<lib::ScreenRect>& monitors,
                                                  const lib::ScreenRect& r) {
    const std::int64_t cx = r.x + std::int64_t{r.w} / 2, cy = r.y + std::int64_t{r.h} / 2;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        if (cx >= m.x && cx < right(m) && cy >= m.y && cy < bottom(m)) return i;
    }
    std::optional<std::size_t> best;
    std::int64_t best_area = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        const auto w = std::max<std::int64_t>(0, std::min(right(r), right(m)) - std::max(r.x, m.x));
        const auto h = std::max<std::int64_t>(0, std::min(bottom(r), bottom(m)) - std::max(r.y, m.y));
        if (w * h > 0 && w * h >= best_area) {
            best_area = w * h;
            best = i;
        }
    }
    return best;
}

lib::ScreenRect place_below_rect(const lib::ScreenRect& r, double width, double height,
                                 const std::vector<lib::MonitorArea>& monitors, const lib::MonitorArea& fallback,
                                 std::optional<std::int64_t> right_edge) {
    std::vector<lib::ScreenRect> rects;
    for (const auto& m : monitors) rects.push_back(m.rect);
    const auto index = monitor_index_for_rect(rects, r);
    const lib::MonitorArea& m = index ? monitors[*index] : fallback;
    const auto& wa = m.work;
    const int pw = scaled(width, m.scale), ph = scaled(height, m.scale);
    std::int64_t y = bottom(r) + 3;
    if (y + ph > bottom(wa)) {
        const std::int64_t above = std::int64_t{r.y} - ph - 3;
        y = above >= wa.y ? above : into(bottom(r) + 3 - ph, wa.y, bottom(wa) - ph);
    }
    const std::int64_t left = right_edge ? *right_edge - pw : r.x - 3 + (std::int64_t{r.w} - pw + 6) / 2;
    const std::int64_t x = into(left, wa.x, right(wa) - pw);
    return {static_cast<int>(x), static_cast<int>(y), pw, ph};
}

std::optional<lib::ScreenRect> place_call_beside_region(lib::App& app, double width, double height,
                                                        std::optional<std::int64_t> right_edge) {
    const auto region = regionframe::region_state();
    if (!region) return std::nullopt;
    const auto layout = monitor_layout(app);
    if (!layout.fallback) return std::nullopt;
    const lib::ScreenRect r{region->x, region->y, static_cast<int>(region->w), static_cast<int>(region->h)};
    const auto bounds = place_below_rect(r, width, height, layout.monitors, *layout.fallback, right_edge);
    set_call_placement(CallPlacement{bounds.x, bounds.y});
    (void)set_call_bounds(app, bounds);
    return bounds;
}

}  // namespace overlay
