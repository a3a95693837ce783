#pragma once

namespace platform {

// A rectangle in physical pixels.
struct PixelBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelBox&) const = default;
};

}  // namespace platform
