#pragma once
// The pills draw a body inside their see-through windows: the call pill its
// card 6 CSS pixels in from each edge (call.html) with corners of 16, the
// dictation orb its circle of 160 in a 188 window (dictation.html). Where
// nothing composites the see-through rest would be black, so only the body
// is drawn.
#include <vector>

#include "lib/app.h"

namespace overlay {

// The card's rows in a width × height window (physical pixels) at `scale`.
std::vector<lib::ScreenRect> call_card_rows(int width, int height, double scale);
// The orb's rows in a width × height window (physical pixels) at `scale`.
std::vector<lib::ScreenRect> orb_rows(int width, int height, double scale);

// Gives the "call" window these bounds and draws only its card at that size.
lib::Status set_call_bounds(lib::App& app, const lib::ScreenRect& bounds);
// Gives the "dictation" window these bounds and draws only its orb.
lib::Status set_orb_bounds(lib::App& app, const lib::ScreenRect& bounds);

}  // namespace overlay
