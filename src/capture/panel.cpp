#include "capture/panel.h"

namespace capture {

// The capture windows come with the screen-recording subsystem; until then
// there is no picker to close and no panel to show.
void close_pick_windows(lib::App&) {}
void open_panel(lib::App&) {}

}  // namespace capture
