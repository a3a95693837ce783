#include "video_stream/yuv_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// A picture as the decoder writes it: luma rising left to right and moved
// along with each row, chroma changing with each chroma column and row: a
// pixel made of another place's samples is far off.
std::string ramps(int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::string yuv;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) yuv.push_back(static_cast<char>(16 + (219 * c / std::max(1, w - 1) + 7 * r) % 220));
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) yuv.push_back(static_cast<char>(c % 2 ? 80 : 176));
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) yuv.push_back(static_cast<char>(r % 2 ? 80 : 176));
    return yuv;
}

// BT.601 at limited range, each chroma sample for its two by two pixels:
// B G R and one unused, the textbook's sums.
std::string by_hand(const std::string& yuv, int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::string out(static_cast<std::size_t>(w) * h * 4, '\0');
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(yuv[i]); };
    const auto clamp = [](double v) { return static_cast<char>(std::clamp(static_cast<int>(std::lround(v)), 0, 255)); };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double y = 1.164 * (at(static_cast<std::size_t>(r) * w + c) - 16);
            const std::size_t k = static_cast<std::size_t>(r / 2) * cw + c / 2;
            const double u = at(static_cast<std::size_t>(w) * h + k) - 128;
            const double v = at(static_cast<std::size_t>(w) * h + static_cast<std::size_t>(cw) * ch + k) - 128;
            char* px = out.data() + (static_cast<std::size_t>(r) * w + c) * 4;
            px[0] = clamp(y + 2.018 * u);
            px[1] = clamp(y - 0.391 * u - 0.813 * v);
            px[2] = clamp(y + 1.596 * v);
        }
    return out;
}

std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Odd and unaligned sizes as the page's box gives them: every pixel in
// place to the last row and column (a plane read at the wrong stride shears
// the picture; the scaler's fast converter alone mistakes an odd row's last
// pixels and writes past a row's end). Each is written into the memory of
// the one before, of another size, as the pictures no longer shown are.
TEST(YuvPixels, PicturesOfOddAndUnalignedSizesComeOutWholeAndInPlace) {
    const struct {
        int w, h;
    } sizes[] = {{320, 180}, {160, 90}, {756, 425}, {563, 317}, {1270, 794}, {1271, 795}, {1023, 575}};
    std::string before;
    for (const auto& s : sizes) {
        auto yuv = ramps(s.w, s.h);
        yuv.reserve(yuv.size() + video_stream::YuvToBgrx::kReadSlack);
        const auto convert = video_stream::YuvToBgrx::make(s.w, s.h);
        ASSERT_TRUE(convert);
        ASSERT_EQ(yuv.size(), convert->yuv_bytes()) << size(s.w, s.h);
        auto ours = convert->convert(yuv, std::move(before));
        const auto theirs = by_hand(yuv, s.w, s.h);
        ASSERT_EQ(ours.size(), theirs.size()) << size(s.w, s.h);
        long long off = 0;
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c) {
                const int d =
                        std::abs(static_cast<unsigned char>(ours[i + c]) - static_cast<unsigned char>(theirs[i + c]));
                off += d;
                worst = std::max(worst, d);
            }
        // The converter's fixed-point sums round a little apart.
        EXPECT_LT(static_cast<double>(off) / (ours.size() / 4 * 3), 2.0) << size(s.w, s.h);
        EXPECT_LE(worst, 8) << size(s.w, s.h);
        before = std::move(ours);
    }
}

}  // namespace
