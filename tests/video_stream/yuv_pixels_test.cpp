#include "video_stream/yuv_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/temp_env.h"

namespace {

class YuvPixels : public testsupport::TempEnvTest {
protected:
    // A picture of smooth colours as the decoder writes it.
    std::string gradients(int w, int h) {
        const auto out = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                   "gradients=s=" + size(w, h) + ":n=4:seed=7", "-frames:v", "1",
                                                   "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    }
    // BT.601 at limited range, each chroma sample for its two by two pixels:
    // B G R and one unused, the textbook's sums.
    static std::string by_hand(const std::string& yuv, int w, int h) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::string out(static_cast<std::size_t>(w) * h * 4, '\0');
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(yuv[i]); };
        const auto clamp = [](double v) {
            return static_cast<char>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
        };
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
    static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
};

// Odd and unaligned sizes as the page's box gives them: every pixel in
// place to the last row and column (a plane read at the wrong stride shears
// the picture; the scaler's fast converter alone mistakes an odd row's last
// pixels and writes past a row's end).
TEST_F(YuvPixels, PicturesOfOddAndUnalignedSizesComeOutWholeAndInPlace) {
    const struct {
        int w, h;
    } sizes[] = {{320, 180}, {160, 90}, {756, 425}, {563, 317}, {1270, 794}, {1271, 795}, {1023, 3}};
    for (const auto& s : sizes) {
        auto yuv = gradients(s.w, s.h);
        yuv.reserve(yuv.size() + video_stream::YuvToBgrx::kReadSlack);
        const auto convert = video_stream::YuvToBgrx::make(s.w, s.h);
        ASSERT_TRUE(convert);
        ASSERT_EQ(yuv.size(), convert->yuv_bytes()) << size(s.w, s.h);
        const auto ours = convert->convert(yuv);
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
        // Rounding and how chroma is spread over its four pixels differ a little.
        EXPECT_LT(static_cast<double>(off) / (ours.size() / 4 * 3), 3.0) << size(s.w, s.h);
        EXPECT_LT(worst, 64) << size(s.w, s.h);
    }
}

}  // namespace
