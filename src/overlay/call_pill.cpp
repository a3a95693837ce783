#include "overlay/call_pill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "overlay/monitors.h"
#include "overlay/pill_shape.h"
#include "platform/compositing.h"
#include "regionframe/state.h"
#include "regionframe/unfilmed.h"

namespace overlay {
namespace {

constexpr const char* kCallLabel = "call";
// More than the pill travels between two of its moves while it is dragged,
// and more than openbox moves it before it shapes its frame anew.
constexpr int kCallClearance = 32;

std::mutex g_placement_lock;
std::optional<CallPlacement> g_placement;
// Where the pill was put as it was let go, beside which region: kept there
// once that region is stored, though the grab it kept off may have ended.
struct Settled {
    lib::ScreenRect region, bounds;
};
std::optional<Settled> g_settled;

std::int64_t right_edge_of(const lib::ScreenRect& r) { return std::int64_t{r.x} + r.w; }
std::int64_t bottom_edge_of(const lib::ScreenRect& r) { return std::int64_t{r.y} + r.h; }

bool overlaps(const lib::ScreenRect& a, const lib::ScreenRect& b) {
    return a.x < right_edge_of(b) && b.x < right_edge_of(a) && a.y < bottom_edge_of(b) && b.y < bottom_edge_of(a);
}

bool inside(const lib::ScreenRect& r, const lib::ScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && right_edge_of(r) <= right_edge_of(area) &&
           bottom_edge_of(r) <= bottom_edge_of(area);
}

int pill_scaled(double logical, double scale) {
    const double px = std::round(logical * scale);
    if (!(px > 0)) return 0;
    return static_cast<int>(std::min(px, static_cast<double>(std::numeric_limits<int>::max())));
}

// Limited to at most `high` (itself at least `low`), then raised to `low`.
std::int64_t clamped_into(std::int64_t v, std::int64_t low, std::int64_t high) {
    return std::max(std::min(v, std::max(low, high)), low);
}

// The grabs of places the region has left, still filmed until their
// captures end, kept the pill's clearance off. The region's own grab (at
// most the region, its sides made even) is what the pill stands beside.
std::vector<lib::ScreenRect> grabs_left_behind(const lib::ScreenRect& region) {
    std::vector<lib::ScreenRect> grabs;
    for (const auto& area : regionframe::filmed_areas())
        if (!inside(area, region))
            grabs.push_back({area.x - kCallClearance, area.y - kCallClearance, area.w + 2 * kCallClearance,
                             area.h + 2 * kCallClearance});
    return grabs;
}

}  // namespace

lib::Status set_call_bounds(lib::App& app, const lib::ScreenRect& bounds) {
    // Beside a recorded region the card is cut out of what is filmed before
    // it moves, and as the window manager keeps it.
    const auto card = [&app](const lib::ScreenRect& at) {
        const auto monitor = monitor_at(app.monitors(), at.x, at.y);
        if (platform::x_compositing().value_or(true)) return std::vector<lib::ScreenRect>{{0, 0, at.w, at.h}};
        return call_card_rows(at.w, at.h, monitor ? monitor->scale : 1.0);
    };
    const auto before = app.window_bounds(kCallLabel);
    regionframe::place_unfilmed(app, kCallLabel, bounds, card(bounds), kCallClearance);
    if (!before || before->w != bounds.w || before->h != bounds.h)
        redraw_later(app, kCallLabel, [&app, card](const lib::ScreenRect& now) {
            regionframe::redraw_unfilmed(app, kCallLabel, card(now));
        });
    return {};
}

std::vector<lib::ScreenRect> call_input_shape() { return regionframe::unfilmed_shape(kCallLabel); }

std::optional<CallPlacement> call_placement() {
    std::lock_guard lock(g_placement_lock);
    return g_placement;
}

void set_call_placement(const std::optional<CallPlacement>& placement) {
    std::lock_guard lock(g_placement_lock);
    g_placement = placement;
}

lib::ScreenRect place_below_rect(const lib::ScreenRect& r, double width, double height,
                                 const std::vector<lib::MonitorArea>& monitors, const lib::MonitorArea& fallback,
                                 std::optional<std::int64_t> right_edge) {
    std::vector<lib::ScreenRect> rects;
    for (const auto& m : monitors) rects.push_back(m.rect);
    const auto index = monitor_index_for_rect(rects, r);
    const lib::MonitorArea& m = index ? monitors[*index] : fallback;
    const auto& wa = m.work;
    const int pw = pill_scaled(width, m.scale), ph = pill_scaled(height, m.scale);
    std::int64_t y = bottom_edge_of(r) + 3;
    if (y + ph > bottom_edge_of(wa)) {
        const std::int64_t above = std::int64_t{r.y} - ph - 3;
        y = above >= wa.y ? above : clamped_into(bottom_edge_of(r) + 3 - ph, wa.y, bottom_edge_of(wa) - ph);
    }
    const std::int64_t left = right_edge ? *right_edge - pw : r.x - 3 + (std::int64_t{r.w} - pw + 6) / 2;
    const std::int64_t x = clamped_into(left, wa.x, right_edge_of(wa) - pw);
    return {static_cast<int>(x), static_cast<int>(y), pw, ph};
}

lib::ScreenRect clear_of_grabs(const lib::ScreenRect& asked, const lib::ScreenRect& region,
                               const std::vector<lib::ScreenRect>& grabs, const lib::ScreenRect& work) {
    std::vector<lib::ScreenRect> blocked = grabs;
    blocked.push_back(region);
    const auto clear = [&](const lib::ScreenRect& r) {
        return inside(r, work) &&
               std::none_of(blocked.begin(), blocked.end(), [&r](const lib::ScreenRect& b) { return overlaps(r, b); });
    };
    if (clear(asked) || grabs.empty()) return asked;
    // The rows it may stand in: its own, the region's other side, and below
    // or above everything it must keep off.
    std::int64_t lowest = bottom_edge_of(region), highest = region.y;
    for (const auto& b : blocked) {
        lowest = std::max(lowest, bottom_edge_of(b));
        highest = std::min<std::int64_t>(highest, b.y);
    }
    const bool below = asked.y >= bottom_edge_of(region);
    const std::int64_t other_side = below ? std::int64_t{region.y} - asked.h - 3 : bottom_edge_of(region) + 3;
    const std::int64_t rows[] = {asked.y, other_side, lowest + 3, highest - asked.h - 3};
    std::optional<lib::ScreenRect> nearest;
    std::int64_t nearest_way = 0;
    for (const auto y : rows) {
        // Along a row it stays where it was asked or stops just beside something it keeps off.
        std::vector<std::int64_t> columns{asked.x};
        for (const auto& b : blocked) columns.insert(columns.end(), {std::int64_t{b.x} - asked.w, right_edge_of(b)});
        for (const auto x : columns) {
            const lib::ScreenRect r{static_cast<int>(clamped_into(x, work.x, right_edge_of(work) - asked.w)),
                                    static_cast<int>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX)), asked.w,
                                    asked.h};
            const std::int64_t way = std::abs(std::int64_t{r.x} - asked.x) + std::abs(std::int64_t{r.y} - asked.y);
            if (clear(r) && (!nearest || way < nearest_way)) {
                nearest = r;
                nearest_way = way;
            }
        }
    }
    return nearest.value_or(asked);
}

namespace {

// The pill of width × height logical pixels beside the region `r`, clear of every grab; none without a monitor.
std::optional<lib::ScreenRect> beside_clear(lib::App& app, const lib::ScreenRect& r, double width, double height,
                                            std::optional<std::int64_t> right_edge) {
    const auto layout = monitor_layout(app);
    if (!layout.fallback) return std::nullopt;
    const auto beside = place_below_rect(r, width, height, layout.monitors, *layout.fallback, right_edge);
    const auto on = monitor_at(layout.monitors, beside.x, beside.y);
    return clear_of_grabs(beside, r, grabs_left_behind(r), on ? on->work : layout.fallback->work);
}

}  // namespace

void settle_call_beside(lib::App& app, const lib::ScreenRect& region) {
    const auto now = app.window_bounds(kCallLabel);
    if (!now) return;
    const auto monitor = monitor_at(app.monitors(), now->x, now->y);
    const double scale = monitor ? std::max(monitor->scale, 0.01) : 1.0;
    const auto bounds = beside_clear(app, region, now->w / scale, now->h / scale, std::nullopt);
    if (!bounds) return;
    {
        std::lock_guard lock(g_placement_lock);
        g_settled = Settled{region, *bounds};
    }
    (void)set_call_bounds(app, *bounds);
}

std::optional<lib::ScreenRect> place_call_beside_region(lib::App& app, double width, double height,
                                                        std::optional<std::int64_t> right_edge) {
    const auto region = regionframe::region_state();
    if (!region) return std::nullopt;
    const lib::ScreenRect r{region->x, region->y, static_cast<int>(region->w), static_cast<int>(region->h)};
    auto bounds = beside_clear(app, r, width, height, right_edge);
    if (!bounds) return std::nullopt;
    {
        // Put there as it was let go: it stays, not moved under the pointer again.
        std::lock_guard lock(g_placement_lock);
        const auto settled = std::exchange(g_settled, std::nullopt);
        if (settled && settled->region == r && settled->bounds.w == bounds->w && settled->bounds.h == bounds->h)
            bounds = settled->bounds;
    }
    set_call_placement(CallPlacement{bounds->x, bounds->y});
    (void)set_call_bounds(app, *bounds);
    return bounds;
}

}  // namespace overlay
