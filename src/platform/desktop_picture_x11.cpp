// Our header first: Xlib defines "Status" as a macro.
#include "platform/desktop_picture.h"

#include "platform/x11_link.h"

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <bit>
#include <memory>
#include <vector>

namespace platform {
namespace {

// One colour channel of a pixel as 8 bits, whatever the visual's mask.
unsigned char picture_channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const auto value = (pixel & mask) >> std::countr_zero(mask);
    const auto top = mask >> std::countr_zero(mask);
    return static_cast<unsigned char>(value * 255 / top);
}

std::vector<unsigned char> rgb_rows(XImage& image) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
    auto* out = rgb.data();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = XGetPixel(&image, x, y);
            *out++ = picture_channel(pixel, image.red_mask);
            *out++ = picture_channel(pixel, image.green_mask);
            *out++ = picture_channel(pixel, image.blue_mask);
        }
    return rgb;
}

lib::Result<std::string> png_url_of(std::vector<unsigned char>& rgb, int width, int height) {
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
            gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr,
                                     nullptr),
            g_object_unref);
    if (!pixbuf) return lib::fail("картинка экрана не собралась");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // Low compression: the picture is made while the user waits for the selector.
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, "compression", "1", nullptr)) {
        std::string text = error ? error->message : "PNG не записался";
        if (error) g_error_free(error);
        return lib::fail(text);
    }
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    g_free(buffer);
    std::string url = std::string("data:image/png;base64,") + text;
    g_free(text);
    return url;
}

// XDestroyImage is a macro: no address to hand a unique_ptr.
struct PictureImageDeleter {
    void operator()(XImage* image) const {
        if (image) XDestroyImage(image);
    }
};

}  // namespace

lib::Result<std::string> x_desktop_picture(const XRect& area) {
    x11::Link link;
    if (!link.ok()) return lib::fail("нет дисплея");
    if (area.w == 0 || area.h == 0) return lib::fail("пустая область экрана");
    std::unique_ptr<XImage, PictureImageDeleter> image(
            XGetImage(link.display(), link.root(), area.x, area.y, area.w, area.h, AllPlanes, ZPixmap));
    if (!image || link.sync_error() != 0) return lib::fail("область за краем экрана");
    auto rgb = rgb_rows(*image);
    return png_url_of(rgb, image->width, image->height);
}

}  // namespace platform
