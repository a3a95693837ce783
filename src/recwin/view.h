#pragma once
// The recording window ("rec"): the one view it shows (a start error, the
// low-disk warning…) and its hiding.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace recwin {

// Keeps a copy of the view, makes the window when missing and sends it the view.
void set_view(lib::App& app, nlohmann::json view);
// The view shown now; null when none.
nlohmann::json current_view();
// Forgets the view and takes the window off the screen.
void hide_rec_window(lib::App& app);

// The text the window shows for a failed start: user texts as they are,
// technical ones (lower-case, "(" or "os error") as one general sentence.
std::string shown_start_error(const std::string& text);
// The error view of a failed start.
void report_start_error(lib::App& app, const std::string& text);

}  // namespace recwin
