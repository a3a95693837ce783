#pragma once
// What the desktop shows now, for windows that mean to be seen through on a
// desktop that cannot show through them (nothing composites).
#include <string>

#include "lib/result.h"
#include "platform/screens.h"

namespace platform {

// The root window's picture over `area` (root coordinates) as a PNG data URL
// ("data:image/png;base64,…") for a page. Error: no display, an area off the
// screen, or no encoder.
lib::Result<std::string> x_desktop_picture(const XRect& area);

}  // namespace platform
