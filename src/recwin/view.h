#pragma once
// The recording window ("rec"): the one view it shows (the window list, a
// start error, the low-disk warning…), its size and its hiding.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace recwin {

inline constexpr const char* kRecLabel = "rec";

// Keeps a copy of the view, makes the window when missing, sizes and centres
// it and sends it the view. The list is shown at once (focused unless a
// recording runs); other views wait for the page's height and are shown
// 1.5 s later when the page has not asked by then.
void set_view(lib::App& app, nlohmann::json view);
// The view shown now; null when none.
nlohmann::json current_view();
// The answer of rec_view: the view shown now, else the window list.
nlohmann::json view_or_pick();
// Forgets the view and hides the window (it is kept for the next view).
void hide_rec_window(lib::App& app);
// The page's height for its view: 400 wide, 140…480 high, centred; a hidden
// window is shown. Nothing without the window or with a height that is no number.
void fit_rec_window(lib::App& app, double height);

// The window's bounds in physical pixels: the logical size at the monitor's
// scale, centred on its work area.
lib::ScreenRect centred_bounds(const lib::MonitorArea& monitor, double width, double height);

// The text the window shows for a failed start: user texts as they are,
// technical ones (lower-case, "(" or "os error") as one general sentence.
std::string shown_start_error(const std::string& text);
// The error view of a failed start.
void report_start_error(lib::App& app, const std::string& text);

}  // namespace recwin
