#pragma once
// While a region is recorded the program drags the call pill itself: the
// window manager's own move puts the pill wherever the pointer goes before
// the program could cut it out of the picture, and the region's old place is
// filmed on through the drag, so the pill crossing it would be filmed. Each
// step of this drag is cut first and moved after (overlay::set_call_bounds).
#include <string>

#include "lib/app.h"

namespace regionframe {

// Starts the drag of the window `label` under the held left button, when it
// is the call pill beside a recorded region; false to leave the drag to the
// window manager.
bool drag_pill(lib::App& app, const std::string& label);

}  // namespace regionframe
