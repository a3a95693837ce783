#pragma once
// The pills above every window: "call" (call.html) and "dictation"
// (dictation.html). Created on first use, then resized, placed and shown again.
#include <cstdint>
#include <string>

#include "lib/app.h"

namespace overlay {

// Builds the window when it is missing, sizes and places it (saved position or
// `mode`, see placement.h), shows it and keeps showing it for a moment until
// it is seen. A window that cannot be built is logged, nothing else happens.
void ensure_window(lib::App& app, const std::string& label, const std::string& page, const std::string& title,
                   double width, double height, std::uint8_t mode);

// Sizes and places an existing window as `ensure_window` would, without
// showing it: a pill that is about to show something new is first put where
// that belongs.
void place_window(lib::App& app, const std::string& label, double width, double height, std::uint8_t mode);

}  // namespace overlay
