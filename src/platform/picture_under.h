#pragma once
// A picture the program draws into a window under its page: the page leaves
// that place see-through and draws its own controls over it. Without a GPU a
// page that redraws a moving picture itself costs the web engine a core; the
// program drawing it costs what a plain player does.
#include <functional>
#include <memory>
#include <string>

#include "platform/pixel_box.h"

namespace platform {

struct PictureUnder {
    // `width` × `height` pixels of four bytes each, B G R and one unused.
    std::shared_ptr<const std::string> pixels;
    int width = 0;
    int height = 0;
    PixelBox at;    // where the picture goes in the window, scaled to it
    PixelBox clip;  // nothing is drawn outside; black where `at` leaves it bare
    // When given, asked where the window draws: a picture no longer wanted
    // by then (its play stopped on the way) is dropped.
    std::function<bool()> wanted;
    // The page opens its hole for this picture: what the view last drew
    // there (the page's own picture) must go.
    bool opens = false;
};

}  // namespace platform
