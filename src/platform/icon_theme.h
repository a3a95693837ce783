#pragma once
// Icons of installed programs as the desktop shows them: a theme icon name or
// an image file, read from the icon themes under $XDG_DATA_DIRS.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top-down, 4 bytes a pixel
};

// `icon` is an absolute image path or a theme icon name; `size` pixels wide.
std::optional<IconPixels> load_icon(const std::string& icon, int size);

}  // namespace platform
