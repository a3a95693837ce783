#pragma once
// The part of a window that is drawn, for desktops that cannot show through a
// see-through window. The window shell installs the operation; tests install
// their own. Without one nothing is done.
#include <functional>
#include <string_view>
#include <vector>

#include "lib/app.h"

namespace lib {

// Only these rectangles (window pixels) are drawn, the desktop shows through
// the rest. Empty: the whole window.
using VisibleShape = std::function<Status(std::string_view label, const std::vector<ScreenRect>& rects)>;

void install_visible_shape(VisibleShape shape);
Status set_visible_shape(std::string_view label, const std::vector<ScreenRect>& rects);

}  // namespace lib
