#include "regionframe/pill_drag.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/threads.h"
#include "overlay/call_pill.h"
#include "platform/screens.h"
#include "platform/webview.h"
#include "regionframe/follow.h"
#include "regionframe/state.h"
#include "regionframe/unfilmed.h"
#include "screenrec/start.h"

namespace regionframe {
namespace {

// The pointer is read about as often as a screen refreshes.
constexpr auto kDragStep = std::chrono::milliseconds(8);
constexpr std::uint8_t kLeftButton = 1;
// Held, the pill keeps further off the grab: cut so where it stands, and
// given the window manager's time to shape its frame so, before it moves.
constexpr auto kHeldSettle = std::chrono::milliseconds(120);

std::atomic<bool> g_dragging{false};

// Moves the pill after the pointer, as far from it as where the button went
// down (`pressed`, else where the pointer is now), until the button is let go.
void follow_pointer(lib::App& app, std::optional<std::pair<int, int>> pressed) {
    platform::XPointerReader pointer;
    std::optional<lib::ScreenRect> pill;
    (void)lib::with_installed_app(app, [&] {
        if (auto at = app.window_bounds("call")) pill = *at;
    });
    const auto start = pointer.read();
    if (!pill || !start || !(start->buttons & kLeftButton)) return;
    if (!pressed) pressed = std::pair{start->x, start->y};
    const int dx = pill->x - pressed->first, dy = pill->y - pressed->second;
    std::pair<int, int> asked{pill->x, pill->y};
    bool held = false;
    for (;;) {
        std::this_thread::sleep_for(kDragStep);
        const auto now = pointer.read();
        if (!now || !(now->buttons & kLeftButton)) return;
        const std::pair<int, int> next{now->x + dx, now->y + dy};
        if (next == asked) continue;
        // Only a pill that moves is held off the grabs: pressed and not yet
        // dragged it keeps its whole card.
        if (!std::exchange(held, true)) {
            hold_unfilmed("call", true);
            if (!lib::with_installed_app(app, [&app] { reshape_unfilmed(app); })) return;
            std::this_thread::sleep_for(kHeldSettle);
            continue;
        }
        asked = next;
        const bool alive = lib::with_installed_app(app, [&] {
            if (const auto at = app.window_bounds("call"))
                (void)overlay::set_call_bounds(app, {next.first, next.second, at->w, at->h});
        });
        if (!alive) return;
    }
}

}  // namespace

bool drag_pill(lib::App& app, const std::string& label) {
    if (label != "call" || !screenrec::countdown_payload().is_null() || !region_state()) return false;
    // A press while a drag runs belongs to it.
    if (g_dragging.exchange(true)) return true;
    try {
        lib::spawn_thread("vl-pill-drag", [&app, pressed = platform::last_left_press(label)] {
            follow_pointer(app, pressed);
            hold_unfilmed("call", false);
            // Let go, it goes at once where it will stay beside the framed
            // place, clear of every grab: a stop pressed next is taken.
            if (const auto framed = framed_by_drag())
                (void)lib::with_installed_app(app, [&app, &framed] {
                    overlay::settle_call_beside(
                            app, {framed->x, framed->y, static_cast<int>(framed->w), static_cast<int>(framed->h)});
                });
            g_dragging.store(false);
        }).detach();
    } catch (const std::system_error&) {
        g_dragging.store(false);
        return false;
    }
    return true;
}

}  // namespace regionframe
