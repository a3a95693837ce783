/*
 * Reads the window's icon property over a connection opened for this one call and turns one of its
 * images into a square RGBA icon. pick walks the images packed one after another in the property
 * and chooses one, then the pixel loop in x_window_icon samples it. The bounds checks in pick are
 * what keep that sampling inside the fetched array.
 */
#include <X11/Xatom.h>

#include "platform/window_icon.h"
#include "platform/x11_link.h"

namespace platform {
namespace {

// One image of the property: width, height, then width × height ARGB pixels.
struct IconImage {
    std::size_t at = 0;  // index of its first pixel
    std::size_t width = 0;
    std::size_t height = 0;
};

// The image to scale from: the smallest that is at least `size` wide and
// high, else the largest.
std::optional<IconImage> pick(const unsigned long* cells, std::size_t count, std::size_t size) {
    std::optional<IconImage> best;
    for (std::size_t i = 0; i + 2 <= count;) {
        const IconImage image{i + 2, cells[i], cells[i + 1]};
        // The 4096 limit also keeps the product below from overflowing. A malformed or cut-off
        // image ends the walk, but those before it still count.
        if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) break;
        if (image.width * image.height > count - image.at) break;
        i = image.at + image.width * image.height;
        if (!best) {
            best = image;
            continue;
        }
        const bool big_enough = image.width >= size && image.height >= size;
        const bool best_big_enough = best->width >= size && best->height >= size;
        const bool smaller = image.width * image.height < best->width * best->height;
        // With size 24 and images of 16, 32 and 48 pixels, 32 replaces 16 and 48 then loses as the
        // larger; with size 64 none is enough, so 48 wins.
        if (big_enough ? (!best_big_enough || smaller) : (!best_big_enough && !smaller)) best = image;
    }
    return best;
}

}  // namespace

std::optional<IconPixels> x_window_icon(std::uint64_t window, int size) {
    if (size < 1) return std::nullopt;
    x11::Link x;
    if (!x.ok()) return std::nullopt;
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    // Room for a few images of 256 × 256.
    const int status = XGetWindowProperty(x.display(), window, XInternAtom(x.display(), "_NET_WM_ICON", False), 0,
                                          1 << 20, False, XA_CARDINAL, &got_type, &format, &count, &rest, &data);
    (void)x.sync_error();
    if (status != Success || !data) return std::nullopt;
    std::optional<IconPixels> icon;
    // Xlib hands 32-bit items over as longs.
    const auto* cells = reinterpret_cast<const unsigned long*>(data);
    const auto side = static_cast<std::size_t>(size);
    if (got_type == XA_CARDINAL && format == 32)
        if (const auto image = pick(cells, count, side)) {
            icon = IconPixels{size, size, {}};
            icon->rgba.reserve(side * side * 4);
            for (std::size_t y = 0; y < side; ++y)
                for (std::size_t x_at = 0; x_at < side; ++x_at) {
                    // Nearest sample, each axis scaled on its own, so an image that is not square
                    // gets stretched. From 48 wide to 32, column 31 reads 31 × 48 / 32 = 46.
                    const std::size_t from =
                            image->at + (y * image->height / side) * image->width + x_at * image->width / side;
                    const auto argb = static_cast<std::uint32_t>(cells[from]);
                    // ARGB 0x80FF0000 becomes the bytes FF, 00, 00, 80.
                    icon->rgba.insert(icon->rgba.end(),
                                      {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                       static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)});
                }
        }
    XFree(data);
    return icon;
}

}  // namespace platform
