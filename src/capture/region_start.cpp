#include "capture/region_start.h"

#include <chrono>
#include <thread>

#include "capture/panel.h"
#include "capture/region_select.h"
#include "screenrec/session_start.h"
#include "screenrec/start.h"

namespace capture {

lib::Status record_region(lib::App& app, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    hide_region_windows(app);
    PANEL_REOPEN.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return screenrec::start(app, screenrec::region_recording(x, y, w, h));
}

void cancel_region_select(lib::App& app) {
    hide_region_windows(app);
    recwin::restore_main_window(app);
    if (PANEL_REOPEN.exchange(false)) open_panel(app);
}

void select_region_from_panel(lib::App& app) {
    hide_panel(app);
    PANEL_REOPEN.store(true);
    start_region_select(app);
}

}  // namespace capture
