// The pause body behind the pill's pause button, the tray's pause item and the pause hot key.
#include <algorithm>
#include <chrono>

#include "calls/recording_control.h"
#include "calls/status.h"
#include "events/events.h"
#include "lib/app_hooks.h"
#include "regionframe/frame.h"

namespace calls {

namespace {

// True when the list changed.
bool change_pauses(std::vector<PauseInterval>& pauses, bool paused, Instant now) {
    // Paused means that the last interval has no end yet; an empty list counts as running. Asking
    // for the state already in force returns false and leaves the list untouched.
    const bool open = !pauses.empty() && !pauses.back().end;
    if (paused == open) return false;
    if (paused)
        pauses.push_back({now, std::nullopt});
    else
        pauses.back().end = std::max(now, pauses.back().start);
    return true;
}

}  // namespace

lib::Status set_paused(Calls& calls, lib::App& app, bool paused) {
    bool changed = false;
    std::int64_t elapsed_sec = 0;
    {
        // The recording's slot is locked first and its pause list second, and both stay held so
        // the change and the elapsed time share one `now`.
        std::lock_guard lock(calls.active_lock);
        if (!calls.active) return lib::fail("Запись не идёт.");
        const Instant now = std::chrono::steady_clock::now();
        auto& pauses = *calls.active->pauses;
        std::lock_guard pause_lock(pauses.lock);
        changed = change_pauses(pauses.value, paused, now);
        elapsed_sec = std::chrono::duration_cast<std::chrono::seconds>(
                              active_elapsed(pauses.value, calls.active->started, now))
                              .count();
    }
    // A repeated request succeeds without telling anyone. The event, the frame and the tray are
    // told only after both locks are released.
    if (!changed) return {};
    events::emit("call:paused", {{"paused", paused}, {"elapsed_sec", elapsed_sec}});
    regionframe::mark_paused(app, paused);
    if (const auto& show = lib::app_hooks().show_pause_in_tray) show(paused);
    return {};
}

}  // namespace calls
