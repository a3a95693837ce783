#pragma once
// The region frame's moves handed to the running region recording.
#include "calls/calls.h"
#include "screenrec/supervisor.h"

namespace calls {

// With a region recording current: a Moved also becomes the target's new
// corner, and the move is queued for the capture loop. Otherwise nothing.
void push_region_event(Calls& calls, const screenrec::RegionCommand& event);

}  // namespace calls
