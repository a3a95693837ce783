#pragma once
// The pills draw a body inside their see-through windows: the call pill its
// card 6 CSS pixels in from each edge (call.html) with corners of 16, the
// dictation orb a circle in the middle of its 188 window that grows with the
// voice up to 160 (dictation.html), whose page says how far it reaches. Where
// nothing composites the see-through rest would be black, so only the body
// is drawn.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.h"

namespace overlay {

// The card's rows in a width × height window (physical pixels) at `scale`.
std::vector<lib::ScreenRect> call_card_rows(int width, int height, double scale);
// The orb's rows in a width × height window (physical pixels) at `scale`,
// a circle of `radius` CSS pixels about the window's middle.
std::vector<lib::ScreenRect> orb_rows(int width, int height, double scale, double radius);

// The farthest the orb reaches from its middle before its page has said, in
// CSS pixels: the whole circle its page may draw in.
inline constexpr double kOrbFullRadius = 80;

// The window manager may keep the window at another size than asked: what
// is drawn follows the size it has a moment later (`redraw` with that size).
void redraw_later(lib::App& app, const char* label, std::function<void(const lib::ScreenRect& now)> redraw);
// Gives the "dictation" window these bounds and draws only its orb.
lib::Status set_orb_bounds(lib::App& app, const lib::ScreenRect& bounds);
// The orb now reaches `radius` CSS pixels from its middle (its page says so as
// it grows and shrinks with the voice): only that circle is drawn. Radii
// outside 1..kOrbFullRadius are held to it.
lib::Status set_orb_radius(lib::App& app, double radius);

// Where nothing composites the orb's see-through glow would lie on black: its
// page draws the desktop's picture beneath itself instead, taken while the
// orb is hidden, just before it shows at `bounds`, and told to the page
// ("dictation:backdrop"). Nothing is taken with a compositor.
void take_orb_backdrop(const lib::ScreenRect& bounds);
// The last picture taken (a PNG data URL), or nothing.
std::shared_ptr<const std::string> orb_backdrop();

}  // namespace overlay
