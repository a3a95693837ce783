/*
 * Applies a region event while active_lock stays held, so the recording cannot be swapped out
 * before its queue, guarded by a second lock, is filled.
 */
#include "calls/region_events.h"

namespace calls {

void push_region_event(Calls& calls, const screenrec::RegionCommand& event) {
    std::lock_guard lock(calls.active_lock);
    if (!calls.active || calls.active->target.kind != CaptureTarget::Kind::Region) return;
    if (const auto* moved = std::get_if<screenrec::region_command::Moved>(&event)) {
        calls.active->target.region.x = moved->x;
        calls.active->target.region.y = moved->y;
    }
    // Without a queue, the corner set above still stands.
    if (!calls.active->region_moves) return;
    std::lock_guard queue_lock(calls.active->region_moves->lock);
    calls.active->region_moves->items.push_back(event);
}

}  // namespace calls
