/*
 * Checks the microphone level shown while blocks of samples come in, and the order of the
 * microphone list. The level carries over from block to block, so the order of the add_block calls
 * decides each expected value.
 */
#include "capture/mic_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(CaptureMicMeter, HeldPeakDecaysByAQuarterPerBlock) {
    capture::HeldPeak peak;
    std::vector<float> block(512, 0.0f);
    block[100] = -1.0f;
    peak.add_block(block);
    EXPECT_EQ(peak.shown(), 1.0);
    const std::vector<float> silence(512, 0.0f);
    // The unrounded peak decays and only the shown value is rounded: 1, 0.75, 0.5625 shown as
    // 0.56, and so on down to 0.0042 shown as 0. Decaying the rounded value would stick at 0.01 or
    // above and not reach 0.
    const double expected[] = {0.75, 0.56, 0.42, 0.32, 0.24, 0.18, 0.13, 0.1,  0.08, 0.06,
                               0.04, 0.03, 0.02, 0.02, 0.01, 0.01, 0.01, 0.01, 0};
    for (const double value : expected) {
        peak.add_block(silence);
        // The level is a float widened to double, so the expected number takes the same path; a
        // plain 0.56 would not compare equal.
        EXPECT_EQ(peak.shown(), static_cast<double>(static_cast<float>(value))) << value;
    }
    capture::HeldPeak second;
    second.add_block(std::vector<float>(512, 1.0f));
    second.add_block(silence);
    second.add_block(silence);
    EXPECT_EQ(second.shown().dump(), "0.5600000023841858");
}

TEST(CaptureMicMeter, NotANumberIsSkippedAndALouderBlockWins) {
    capture::HeldPeak peak;
    std::vector<float> block(512, 0.2f);
    block[3] = NAN;
    peak.add_block(block);
    EXPECT_EQ(peak.shown(), static_cast<double>(0.2f));
    // A rise shows at once: 0.5 beats the old peak's decayed 0.15.
    peak.add_block(std::vector<float>(512, 0.5f));
    EXPECT_EQ(peak.shown(), 0.5);
}

TEST(CaptureMicMeter, DefaultMicrophoneComesFirstOthersKeepTheirOrder) {
    const auto sorted = capture::default_first({{"a", "A", false}, {"b", "B", true}, {"c", "C", false}});
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].id, "b");
    EXPECT_EQ(sorted[1].id, "a");
    EXPECT_EQ(sorted[2].id, "c");
}

}  // namespace
