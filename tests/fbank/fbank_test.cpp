#include "fbank/fbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fbank/fbank_reference.h"

namespace {

std::vector<float> tones(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                  0.1 * std::sin(2 * std::numbers::pi * 3100 * t + 0.4) +
                                  0.05 * std::sin(2 * std::numbers::pi * 7000 * t * t));
    }
    return x;
}

// Pseudo-noise through a leaky integrator that the pre-emphasis undoes, so
// every band holds about the same energy after it. In single precision the
// FFT's rounding sits some 1e-6 below the strongest bin: a band far below the
// others (a low band of plain tones or noise after pre-emphasis, or a beat
// between two close tones) is only good to about 1e-3, while here every band
// stands well above the rounding.
std::vector<float> every_band(std::size_t n, std::uint32_t seed = 1) {
    std::vector<float> x(n);
    std::uint32_t state = seed;
    double y = 0;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        y = 0.97 * y + 0.1 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        v = static_cast<float>(y);
    }
    return x;
}

double max_difference(const fbank::Frames& got, const std::vector<double>& want) {
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got.values[i] - want[i]));
    return worst;
}

TEST(Fbank, WindowAndFiltersFollowTheRecipe) {
    fbank::FbankComputer c;
    ASSERT_EQ(c.window().size(), 400u);
    EXPECT_EQ(c.window()[0], 0.0f);
    EXPECT_NEAR(c.window()[399], 0.0f, 1e-6);
    EXPECT_NEAR(c.window()[200], 1.0f, 1e-4);
    ASSERT_EQ(c.filters().size(), 80u);
    EXPECT_EQ(c.filters().front().first_bin, 1u);
    EXPECT_EQ(c.filters().front().weights.size(), 2u);
    const auto& last = c.filters().back();
    EXPECT_EQ(last.first_bin + last.weights.size() - 1, 255u);
    std::size_t widest = 0;
    for (const auto& f : c.filters()) {
        EXPECT_FALSE(f.weights.empty());
        widest = std::max(widest, f.weights.size());
        for (float w : f.weights) {
            EXPECT_GT(w, 0.0f);
            EXPECT_LE(w, 1.0f);
        }
    }
    EXPECT_LE(widest, 16u);
}

TEST(Fbank, FrameCountFollowsTheInputLength) {
    const struct {
        std::size_t n;
        std::size_t frames;
    } cases[] = {{0, 0}, {1, 0}, {79, 0}, {80, 1}, {239, 1}, {240, 2}, {16000, 100}, {80000, 500}};
    fbank::FbankComputer c;
    for (const auto& k : cases) {
        const auto frames = fbank::compute(c, tones(k.n));
        EXPECT_EQ(frames.count(), k.frames) << k.n;
        EXPECT_EQ(frames.values.size(), k.frames * fbank::kNumMels) << k.n;
    }
}

TEST(Fbank, OneFrameOrAConstantSignalGivesZeros) {
    fbank::FbankComputer c;
    const std::vector<std::vector<float>> inputs{tones(200), std::vector<float>(16000, 0.0f),
                                                 std::vector<float>(16000, 0.5f), std::vector<float>(3000, -1.0f)};
    for (const auto& input : inputs) {
        const auto frames = fbank::compute(c, input);
        ASSERT_FALSE(frames.empty());
        // Zero up to the rounding of the column sums.
        for (float v : frames.values) ASSERT_NEAR(v, 0.0f, 1e-5f) << input.size();
    }
}

TEST(Fbank, MatchesTheDoublePrecisionReference) {
    // The reference reflects the edges on its own; 240 samples make two
    // frames that both reach over an edge.
    fbank::FbankComputer c;
    for (const auto& input : {every_band(80000), every_band(48000, 7), every_band(240, 5), every_band(1234, 3)}) {
        const auto got = fbank::compute(c, input);
        const auto want = fbankref::compute(input);
        ASSERT_EQ(got.values.size(), want.size());
        EXPECT_LT(max_difference(got, want), 1e-4) << input.size();
    }
}

TEST(Fbank, ScalingChangesNothingAboveTheFloor) {
    fbank::FbankComputer c;
    auto x = every_band(16000);
    const auto base = fbank::compute(c, x);
    for (float& v : x) v *= 3.0f;
    const auto scaled = fbank::compute(c, x);
    for (std::size_t i = 0; i < base.values.size(); ++i) ASSERT_NEAR(base.values[i], scaled.values[i], 1e-4) << i;
}

TEST(Fbank, NonFiniteSamplesGiveTheFloorNotNaN) {
    fbank::FbankComputer c;
    auto x = tones(4000);
    x[1000] = std::nanf("");
    x[2000] = INFINITY;
    const auto frames = fbank::compute(c, x);
    for (float v : frames.values) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
