#pragma once
// The capture panel and the monitor pickers.
#include "lib/app.h"

namespace capture {

// Clears the monitor-pick state and closes the picker windows.
void close_pick_windows(lib::App& app);
// Shows the capture panel, building it when needed.
void open_panel(lib::App& app);

}  // namespace capture
