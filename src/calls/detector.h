#pragma once
#include "lib/app.h"

namespace calls {

// Starts the call-detector thread "vl-call-detect" (detached); a thread that
// cannot be created is fatal ("поток детектора созвонов").
void spawn_detector(lib::App& app);

// The detector's loop; it waits while the first run is pending.
void detector_loop(lib::App& app);

}  // namespace calls
