#pragma once
// Rounded rectangles as the rows of rectangles a window shape is made of.
#include <vector>

#include "lib/app.h"

namespace overlay {

// A rounded rectangle given by its inclusive corners and the width of its
// corner ellipse.
struct RoundRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int ellipse = 0;
};

// The rows of a rounded rectangle as rectangles, cut to a width × height window.
std::vector<lib::ScreenRect> round_rect_rows(const RoundRect& shape, int width, int height);

}  // namespace overlay
