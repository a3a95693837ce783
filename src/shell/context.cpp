/*
 * Builds the record the window shell starts from: names, version, the declared window, the updater
 * settings and the icon. generate_context draws the icon's pixels and hands the same buffer to
 * encode_png, so the raw and the PNG form show one picture. The PNG writer needs no compression
 * library, because it stores the pixels in uncompressed deflate blocks and computes both checksums
 * itself. Nothing is kept between calls but the CRC table, built on first use.
 */
#include "shell/context.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace shell {
namespace {

// The program's mark: a violet disc with a light ring, drawn rather than stored.
std::vector<std::uint8_t> draw_icon(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 0);
    // Pixel centres lie on whole numbers, so 32 columns have their middle at 15.5. The radius is
    // then 15, which keeps the soft rim inside the picture.
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = w / 2.0 - 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // Opacity falls from 1 to 0 across one pixel at the rim: with r = 15, distance 14.5 is
            // opaque, 15 gives 128 of 255, and 15.5 is clear.
            const double alpha = std::clamp(r + 0.5 - d, 0.0, 1.0);
            const bool ring = d > r * 0.55 && d < r * 0.75;
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = ring ? 0xf2 : 0x6d;
            p[1] = ring ? 0xee : 0x4a;
            p[2] = ring ? 0xff : 0xe8;
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return px;
}

std::uint32_t crc32(const std::string& data, std::size_t from) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // PNG's CRC starts from all ones and is inverted at the end; with a start of zero, leading
    // zero bytes would leave no trace in the sum.
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = from; i < data.size(); ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data, hence `start` is taken
// after the length. IEND has length 0 and a CRC over its four letters.
void chunk(std::string& png, const char* type, const std::string& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png += type;
    png += data;
    put_be32(png, crc32(png, start));
}

}  // namespace

// Expects width * height * 4 bytes in `rgba`, rows from top to bottom; the size is not checked
// here.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * width * 4]),
                   static_cast<std::size_t>(width) * 4);
    }
    // zlib stream of stored deflate blocks.
    std::string z = {'\x78', '\x01'};
    // `pos == 0` lets empty input still produce one final block, which a deflate stream must have.
    // The 32 × 32 icon gives 32 * 129 = 4128 bytes, so one block is enough.
    for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n >= raw.size();
        z.push_back(last ? '\x01' : '\x00');
        z.push_back(static_cast<char>(n & 0xff));
        z.push_back(static_cast<char>(n >> 8));
        // A stored block repeats its length inverted, low byte first: 4128 is 0x1020, written 20
        // 10 DF EF.
        z.push_back(static_cast<char>(~n & 0xff));
        z.push_back(static_cast<char>((~n >> 8) & 0xff));
        z.append(raw, pos, n);
        pos += n;
        if (last) break;
    }
    // Adler-32 of the uncompressed bytes, filter bytes included. Reducing at each step keeps both
    // sums below 65521, so they fit the two 16-bit halves.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(height));
    // The explicit length 5 keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

lib::WindowSpec main_window_description() {
    lib::WindowSpec main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Velmora";
    main.width = 1360;
    main.height = 900;
    main.min_width = 680;
    main.min_height = 700;
    main.center = true;
    main.decorations = false;  // the page draws its own title bar
    main.resizable = true;
    main.clicks_once_drawn = true;
    main.ground = "#020a0d";  // the page's own (styles.css)
    main.pictures_under = true;
    return main;
}

ApplicationContext generate_context() {
    ApplicationContext c;
    c.product_name = "Velmora";
    c.version = VELMORA_VERSION;
    c.identifier = "app.velmora.desktop";
    c.package_name = "velmora-app";
    c.description = "Расшифровка речи с разметкой собеседников на вашем компьютере";
    c.authors = {"Velmora"};

    c.windows.push_back(main_window_description());
    c.create_declared_windows = false;

    c.plugins = {{"updater",
                  {{"endpoints",
                    {"https://velmora.app/velmora/updates/latest-{{target}}.json",
                     "https://backend.velmora.app/storage/v1/object/public/updates/latest-{{target}}.json"}},
                   // No signing key: on Linux updates come through the system's
                   // packages, so no package of ours is ever verified or installed.
                   {"windows", {{"installMode", "quiet"}}}}}};

    // The pixels come first: the PNG is made from them.
    c.icon_rgba = draw_icon(c.icon_width, c.icon_height);
    c.icon_png = encode_png(c.icon_width, c.icon_height, c.icon_rgba);
    return c;
}

}  // namespace shell
