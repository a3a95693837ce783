#pragma once
// The call pill draws its card 6 CSS pixels in from each edge of its window
// (call.html), with corners of 16: where nothing composites, the see-through
// rest would be black, so only the card is drawn.
#include <vector>

#include "lib/app.h"

namespace overlay {

// The card's rows in a width × height window (physical pixels) at `scale`.
std::vector<lib::ScreenRect> call_card_rows(int width, int height, double scale);

// Gives the "call" window these bounds and draws only its card at that size.
lib::Status set_call_bounds(lib::App& app, const lib::ScreenRect& bounds);

}  // namespace overlay
