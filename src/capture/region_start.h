#pragma once
// The end of a region selection: record the drawn rectangle, or give up and
// bring back what the selection put away.
#include <cstdint>

#include "lib/app.h"
#include "lib/result.h"

namespace capture {

// Hides the region windows (the panel stays away), waits 250 ms for them to
// leave the screen and starts recording the rectangle (physical pixels of the
// desktop); blocks through the countdown. Error: the recorder's sentence.
lib::Status record_region(lib::App& app, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

// Hides the region windows, restores a main window minimised for the
// selection and reopens the capture panel when the selection came from it.
void cancel_region_select(lib::App& app);

// The panel's "region": the panel makes room and comes back on a cancel.
void select_region_from_panel(lib::App& app);

}  // namespace capture
