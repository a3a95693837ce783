/*
 * Carries the region frame along with a dragged call pill and commits the new place when the drag
 * ends. Each window move goes through follow_plate to follow_move, which places the frame and
 * records a pending move, while the stored region stays as it was. The first such move starts a
 * watch thread that waits for the button to come up and the moves to stop. That thread then takes
 * the pending move, stores the region, tells the recording and puts the pill back beside it. The
 * threads share the pending move under a lock and a few atomics.
 */
#include "regionframe/follow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "calls/region_events.h"
#include "overlay/call_pill.h"
#include "overlay/monitors.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/screens.h"
#include "regionframe/frame.h"
#include "regionframe/unfilmed.h"
#include "screenrec/start.h"

namespace regionframe {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = 30ms;
constexpr auto kStill = 150ms;

// Both ends of the drag: the old region lets the watch check that the recording is still the one
// the drag began with.
struct PendingMove {
    RegionState old_region;
    RegionState new_region;
};

std::mutex g_pending_lock;
std::optional<PendingMove> g_pending;
std::atomic<std::uint64_t> g_moves{0};
std::atomic<bool> g_first_move{false};
std::mutex g_reason_lock;
std::string g_last_reason;

std::string rect_text(const RegionState& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + ")";
}

lib::ScreenRect as_rect(const RegionState& r) { return {r.x, r.y, static_cast<int>(r.w), static_cast<int>(r.h)}; }

std::optional<lib::ScreenRect> region_monitor(lib::App& app, const RegionState& region) {
    const auto layout = overlay::monitor_layout(app);
    std::vector<lib::ScreenRect> rects;
    for (const auto& m : layout.monitors) rects.push_back(m.rect);
    if (const auto index = overlay::monitor_index_for_rect(rects, as_rect(region))) return rects[*index];
    if (layout.fallback) return layout.fallback->rect;
    return std::nullopt;
}

// An unreadable button state counts as released: follow_move then leaves the frame alone, and the
// watch relies on the quiet time only.
bool main_button_down() { return platform::x_main_button_down().value_or(false); }

void start_watch(lib::App& app) {
    // The exchange lets one caller through, so a burst of moves starts a single watch. If the
    // thread cannot start, the flag is lowered again and the next move can retry.
    if (RELEASE_WATCH.exchange(true)) return;
    try {
        lib::spawn_thread("", [&app] { plate_release_watch(app); }).detach();
    } catch (const std::system_error&) {
        RELEASE_WATCH.store(false);
    }
}

}  // namespace

std::pair<std::int32_t, std::int32_t> follow_corner(const RegionState& region, std::int64_t dx, std::int64_t dy,
                                                    const lib::ScreenRect& monitor) {
    // The sums are made in 64 bits so that large offsets cannot overflow. On a monitor 1920 wide
    // at 0, a region 400 wide at x 1500 dragged by 100 would reach 1600 and is held at 1520. For a
    // region 2500 wide the limit would be -580; the max raises it to 0, which also keeps the
    // clamp's bounds in order.
    const std::int64_t high_x = std::max<std::int64_t>(monitor.x, std::int64_t{monitor.x} + monitor.w - region.w);
    const std::int64_t high_y = std::max<std::int64_t>(monitor.y, std::int64_t{monitor.y} + monitor.h - region.h);
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(region.x + dx, monitor.x, high_x)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(region.y + dy, monitor.y, high_y))};
}

void note_reason(std::string_view reason) {
    {
        std::lock_guard lock(g_reason_lock);
        // follow_move comes here on nearly every move, so without this comparison a drag would
        // fill the log with one repeated line.
        if (g_last_reason == reason) return;
        g_last_reason = reason;
    }
    logs::info("плашка области: " + std::string(reason));
}

void follow_plate(lib::App& app, const std::string& label, int x, int y) {
    // Runs for every label, before the test that lets just the pill through.
    window_stands(app, label, x, y);
    if (label != "call") return;
    // The buttons are read only while a region is recorded: moves are many.
    const bool worth_reading = screenrec::countdown_payload().is_null() && region_state();
    // When reading is not worthwhile the button is passed as up; follow_move tests the countdown
    // and the region before the button, so the logged reason is still the right one.
    follow_move(app, x, y, worth_reading && main_button_down());
}

void follow_move(lib::App& app, int x, int y, bool button_down) {
    if (!screenrec::countdown_payload().is_null()) return note_reason("идёт отсчёт — рамку не везём");
    const auto region = region_state();
    if (!region) return note_reason("не запись области — рамки нет");
    if (!button_down) return note_reason("сдвиг не рукой — рамку не везём");
    const auto anchor = overlay::call_placement();
    if (!anchor) return note_reason("неизвестно, где мы поставили плашку");
    // The shift is measured from where the program last placed the pill, and is added to the
    // stored region, which does not change during the drag. Each step is thus a total, and a
    // skipped move event causes no drift.
    const std::int64_t dx = std::int64_t{x} - anchor->x, dy = std::int64_t{y} - anchor->y;
    // Shifts of up to 2 pixels on both axes are ignored: (2, -2) does nothing, (3, 0) moves the
    // frame.
    if (std::abs(dx) <= 2 && std::abs(dy) <= 2) return;
    const auto now = Clock::now();
    const auto monitor = region_monitor(app, *region);
    if (!monitor) return note_reason("монитор области не найден");
    note_reason("рамка едет за плашкой");
    // The exchange sends MoveStarted with the first step, not with each one; the watch clears the
    // flag when it stores the move.
    if (!g_first_move.exchange(true))
        calls::push_region_event(lib::states().get<calls::Calls>(), screenrec::region_command::MoveStarted{now});
    const auto [nx, ny] = follow_corner(*region, dx, dy, *monitor);
    RegionState moved = *region;
    moved.x = nx;
    moved.y = ny;
    place_frame(app, frame_bounds(moved));
    ++g_moves;
    {
        std::lock_guard lock(g_pending_lock);
        // Replaces the previous step, so the watch finds the latest place. It must be set before
        // start_watch, since the watch has nothing to store without it.
        g_pending = PendingMove{*region, moved};
    }
    start_watch(app);
}

void plate_release_watch(lib::App& app) {
    auto seen = g_moves.load();
    auto since = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(kPoll);
        if (const auto moves = g_moves.load(); moves != seen) {
            seen = moves;
            since = Clock::now();
            continue;
        }
        // Both conditions must hold: a hand resting with the button down does not end the drag,
        // and neither does a release until 150 ms have passed since the last move was noticed.
        if (main_button_down() || Clock::now() - since < kStill) continue;
        break;
    }
    // Lowered before the pending move is taken. A move that arrives in between can start its own
    // watch; in the other order it could see the flag still up and leave its pending move with
    // nobody to store it. A watch that finds nothing pending simply returns.
    RELEASE_WATCH.store(false);
    std::optional<PendingMove> pending;
    {
        std::lock_guard lock(g_pending_lock);
        pending.swap(g_pending);
    }
    if (!pending) return;
    const auto current = region_state();
    // If the recording ended or another region was set during the drag, storing the result would
    // overwrite that newer state, so the move is dropped.
    if (!current || *current != pending->old_region) {
        logs::warn("плашка области отпущена, но область сменилась: была " + rect_text(pending->old_region) +
                   ", сейчас " + (current ? "Some(" + rect_text(*current) + ")" : std::string("None")));
        return;
    }
    logs::info("плашка области отпущена: область " + rect_text(pending->old_region) + " -> " +
               rect_text(pending->new_region));
    g_first_move.store(false);
    // Also forgets the pill's placement, the anchor of the finished drag, so later moves are not
    // measured from it.
    set_state(pending->new_region);
    calls::push_region_event(lib::states().get<calls::Calls>(),
                             screenrec::region_command::Moved{pending->new_region.x, pending->new_region.y});
    replace_pill(app);
}

std::optional<RegionState> framed_by_drag() {
    std::lock_guard lock(g_pending_lock);
    if (!g_pending) return std::nullopt;
    return g_pending->new_region;
}

void replace_pill(lib::App& app) {
    if (!app.has_window("call")) return;
    const auto bounds = app.window_bounds("call");
    if (!bounds) return;
    const auto monitor = overlay::monitor_at(app.monitors(), bounds->x, bounds->y);
    // The bounds are divided by the monitor's scale before being passed on: 360 pixels at scale
    // 1.5 become 240. The floor of 0.01 prevents a division by zero, and an unknown monitor counts
    // as scale 1.
    const double scale = monitor ? std::max(monitor->scale, 0.01) : 1.0;
    (void)overlay::place_call_beside_region(app, bounds->w / scale, bounds->h / scale);
}

}  // namespace regionframe
