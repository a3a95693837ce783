#include "calls/call_window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "overlay/keeper.h"
#include "overlay/monitors.h"
#include "overlay/release.h"
#include "overlay/window.h"
#include "regionframe/state.h"
#include "overlay/call_pill.h"
#include "overlay/placement.h"

namespace calls {

std::pair<double, double> call_window_size(CallWindowLayout layout) {
    switch (layout) {
        case CallWindowLayout::Expanded:
            return {380, 320};
        case CallWindowLayout::Warning:
            return {380, 104};
        case CallWindowLayout::Stopping:
            return {380, 84};
        case CallWindowLayout::Card:
            return {380, 110};
        case CallWindowLayout::Collapsed:
            break;
    }
    return {regionframe::region_state() ? 240 : 332, 56};
}

namespace {

constexpr std::uint8_t kTopRight = 1;

std::int32_t rounded(double value) {
    return static_cast<std::int32_t>(
            std::clamp(std::round(value), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// The rectangle's centre lies on one of the monitors.
bool on_a_monitor(const std::vector<lib::MonitorArea>& monitors, const lib::ScreenRect& r) {
    const std::int64_t cx = std::int64_t{r.x} + r.w / 2, cy = std::int64_t{r.y} + r.h / 2;
    return std::any_of(monitors.begin(), monitors.end(), [&](const lib::MonitorArea& m) {
        return cx >= m.rect.x && cy >= m.rect.y && cx < std::int64_t{m.rect.x} + m.rect.w &&
               cy < std::int64_t{m.rect.y} + m.rect.h;
    });
}

// How far the last resize moved the shown pill sideways to keep it on its
// monitor, and where it put it: the next resize of a pill still there moves
// it back first, so a warning that comes and goes leaves it where it was.
struct SidewaysPush {
    std::mutex lock;
    lib::ScreenRect placed;
    int by = 0;
};

SidewaysPush& sideways_push() {
    static SidewaysPush push;
    return push;
}

// `r` moved sideways onto the work area of `monitor` as far as it fits.
lib::ScreenRect within(const lib::ScreenRect& r, const lib::MonitorArea& monitor) {
    const auto& area = monitor.work.w > 0 ? monitor.work : monitor.rect;
    lib::ScreenRect inside = r;
    inside.x = std::min(inside.x, area.x + area.w - inside.w);
    inside.x = std::max(inside.x, area.x);
    return inside;
}

// Grows or shrinks a shown pill upwards and leftwards, its bottom and right
// edges kept, and no further sideways than its monitor's edge allows: its
// pause and stop stand at its bottom right corner in each of its layouts
// (call.html), so a warning that grows it moves no button.
void resize_upwards(lib::App& app, const lib::ScreenRect& bounds, int w, int h) {
    auto& push = sideways_push();
    std::lock_guard lock(push.lock);
    const int right = (push.placed == bounds ? bounds.x - push.by : bounds.x) + bounds.w;
    lib::ScreenRect wanted{right - w, bounds.y + bounds.h - h, w, h};
    const auto monitor = overlay::monitor_at(app.monitors(), bounds.x, bounds.y);
    const auto placed = monitor ? within(wanted, *monitor) : wanted;
    push.by = placed.x - wanted.x;
    push.placed = placed;
    (void)overlay::set_call_bounds(app, placed);
}

bool pending() {
    auto& state = pill_pending();
    std::lock_guard lock(state.lock);
    return state.value.has_value();
}

}  // namespace

PillPendingState& pill_pending() {
    static PillPendingState state;
    return state;
}

void close_call_window(lib::App& app) {
    {
        auto& pending = pill_pending();
        std::lock_guard lock(pending.lock);
        if (pending.value) {
            pending.value = PillCountdownOnly{};
            return;
        }
    }
    overlay::hide_window(app, "call");
    overlay::release_later(app, "call");
}

namespace {

void resize_call_window(lib::App& app, CallWindowLayout layout) {
    if (pending() || !app.has_window("call")) return;
    const auto [width, height] = call_window_size(layout);
    const auto bounds = app.window_bounds("call");
    if (!bounds) return;
    const auto monitor = overlay::monitor_at(app.monitors(), bounds->x, bounds->y);
    const double scale = monitor ? std::max(monitor->scale, 0.01) : 1.0;
    const int w = rounded(width * scale), h = rounded(height * scale);
    // A hidden pill only takes its size; it is placed when it is shown.
    if (!app.window_visible("call").value_or(false)) {
        (void)overlay::set_call_bounds(app, {bounds->x, bounds->y, w, h});
        return;
    }
    // Beside a recorded region it never covers the region; elsewhere it grows
    // and shrinks upwards, its bottom edge stays. Its head row, with pause
    // and stop, stands on the edge it keeps (call.html): the top one below
    // a region, else the bottom one.
    const auto region = regionframe::region_state();
    const auto below_region = [&region](const lib::ScreenRect& r) {
        return region && std::int64_t{r.y} >= std::int64_t{region->y} + region->h;
    };
    const auto head_first = [&app](bool on) {
        app.run_window_script("call", std::string("document.documentElement.classList.toggle('head-first', ") +
                                              (on ? "true" : "false") + ")");
    };
    head_first(below_region(*bounds));
    // A pill still where it was put beside the region keeps its right edge;
    // one beside a region that moved since is placed anew.
    const auto anchor = overlay::call_placement();
    const bool still_placed = anchor && anchor->x == bounds->x && anchor->y == bounds->y;
    const auto right_edge = still_placed ? std::optional(std::int64_t{bounds->x} + bounds->w) : std::nullopt;
    if (const auto placed = overlay::place_call_beside_region(app, width, height, right_edge)) {
        // Too tall for its side of the region, it went to the other one.
        if (below_region(*placed) != below_region(*bounds)) head_first(below_region(*placed));
    } else if (!on_a_monitor(app.monitors(), *bounds)) {
        // Its monitor is gone: the pill comes back in the corner of one that is left.
        overlay::place_window(app, "call", width, height, static_cast<std::uint8_t>(overlay::Placement::BottomRight));
    } else {
        resize_upwards(app, *bounds, w, h);
    }
    overlay::keep_on_top(app, "call");
}

}  // namespace

void update_call_window(lib::App& app, CallWindowLayout layout) {
    // Warnings, the page's fold and the stop come from several threads at
    // once: each reads where the pill stands and moves it from there.
    app.run_window_steps([&] { resize_call_window(app, layout); });
}

void open_call_prompt(lib::App& app) {
    {
        auto& pending = pill_pending();
        std::lock_guard lock(pending.lock);
        if (pending.value) {
            pending.value = PillOpenWith{kTopRight};
            return;
        }
    }
    const auto [width, height] = call_window_size(CallWindowLayout::Card);
    overlay::ensure_window(app, "call", "call.html", "Созвон", width, height, kTopRight);
}

}  // namespace calls
