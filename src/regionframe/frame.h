#pragma once
// The frame around a recorded region ("regionframe", frame.html): 3 pixels
// outside the rectangle, above every window, and letting every click through.
#include "lib/app.h"
#include "regionframe/state.h"

namespace regionframe {

inline constexpr const char* kFrameLabel = "regionframe";
// The frame's line, in pixels, drawn just outside the region.
inline constexpr int kLine = 3;

// The frame's place: 3 pixels outside the region on every side.
lib::ScreenRect frame_bounds(const RegionState& region);

// Shows the frame around the region, building it when needed; `soon` marks
// the countdown before the recording.
void create_frame_window(lib::App& app, const RegionState& region, bool soon);
// The frame of a paused recording.
void mark_paused(lib::App& app, bool paused);
// Closes the frame and forgets the region.
void close(lib::App& app);

}  // namespace regionframe
