/*
 * Holds the one recorded region behind a lock and works out which monitor a rectangle belongs to.
 * Readers get a copy, and storing a region also resets the pill's placement, which is kept
 * elsewhere.
 */
#include "regionframe/state.h"

#include <algorithm>
#include <mutex>

#include "overlay/monitors.h"
#include "overlay/call_pill.h"

namespace regionframe {
namespace {

std::mutex g_region_lock;
std::optional<RegionState> g_region;

}  // namespace

std::optional<RegionState> region_state() {
    std::lock_guard lock(g_region_lock);
    // A stored region whose active is 0 reads as none, so callers need not test the field.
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

// Widened to 64 bits so that the edge of a rectangle far from the origin cannot overflow.
std::int64_t right_of(const lib::ScreenRect& r) { return std::int64_t{r.x} + r.w; }
std::int64_t bottom_of(const lib::ScreenRect& r) { return std::int64_t{r.y} + r.h; }

}  // namespace

MonitorLayout monitor_layout(lib::App& app) {
    const auto monitors = app.monitors();
    MonitorLayout layout;
    layout.monitors = monitors;
    layout.fallback = primary_monitor(monitors);
    return layout;
}

std::optional<std::size_t> monitor_index_for_rect(const std::vector<lib::ScreenRect>& monitors,
                                                  const lib::ScreenRect& r) {
    // A rectangle 100 wide at x 1900 has its centre at 1950, so with monitors at 0–1920 and
    // 1920–3840 it belongs to the second. The first monitor that holds the centre wins.
    const std::int64_t cx = r.x + std::int64_t{r.w} / 2, cy = r.y + std::int64_t{r.h} / 2;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        if (cx >= m.x && cx < right_of(m) && cy >= m.y && cy < bottom_of(m)) return i;
    }
    std::optional<std::size_t> best;
    std::int64_t best_area = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        // Reached when the centre lies on no monitor, such as in a gap. A negative overlap is cut
        // to 0 on each axis; otherwise two negative sides would multiply to a positive area.
        const auto w = std::max<std::int64_t>(0, std::min(right_of(r), right_of(m)) - std::max(r.x, m.x));
        const auto h = std::max<std::int64_t>(0, std::min(bottom_of(r), bottom_of(m)) - std::max(r.y, m.y));
        if (w * h > 0 && w * h >= best_area) {
            best_area = w * h;
            best = i;
        }
    }
    return best;
}

}  // namespace overlay
