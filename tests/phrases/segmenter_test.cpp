// Phrases cut from a 16 kHz stream by loudness over the noise floor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "phrases/segmenter.h"

namespace {

std::vector<float> tone_block(float amplitude, int index = 0) {
    std::vector<float> block(512);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f *
                                        static_cast<float>(index * 512 + static_cast<int>(i)) / 16000.0f);
    return block;
}

std::vector<float> silence() { return std::vector<float>(512, 0.0f); }

// A short click inside one block: loud enough to open a phrase, and its
// filtered echo has died out before the block ends.
std::vector<float> click() {
    auto block = silence();
    block[100] = 0.5f;
    block[101] = -0.5f;
    return block;
}

TEST(PhraseSegmenter, SilenceNeverMakesAPhraseNorKeepsSamples) {
    phrases::PhraseSegmenter s;
    for (int i = 0; i < 500; ++i) EXPECT_FALSE(phrases::segment_push(s, silence()));
    EXPECT_TRUE(s.samples.empty());
    EXPECT_FALSE(s.collecting);
    EXPECT_FLOAT_EQ(s.floor, 0.00001f);
}

TEST(PhraseSegmenter, AClickAndItsQuietTailAreOnePhrase) {
    phrases::PhraseSegmenter s;
    EXPECT_FALSE(phrases::segment_push(s, click()));
    EXPECT_TRUE(s.collecting);
    std::optional<std::vector<float>> phrase;
    int quiet = 0;
    while (!phrase && quiet < 100) {
        phrase = phrases::segment_push(s, silence());
        ++quiet;
    }
    ASSERT_TRUE(phrase);
    EXPECT_EQ(quiet, 18);
    EXPECT_EQ(phrase->size(), 19u * 512u);
    EXPECT_FALSE(s.collecting);
    EXPECT_FALSE(s.in_phrase);
}

TEST(PhraseSegmenter, BeforeTheFirstFloorAPhraseStartsAtTwoHundredthsAndGoesOnAboveOne) {
    // A 440 Hz sine's block RMS after the DC filter is about 0.665 of its amplitude.
    phrases::PhraseSegmenter quiet;
    EXPECT_FALSE(phrases::segment_push(quiet, tone_block(0.025f)));  // RMS ~0.0166: below the start
    EXPECT_FALSE(quiet.collecting);
    EXPECT_TRUE(quiet.samples.empty());
    phrases::PhraseSegmenter loud;
    (void)phrases::segment_push(loud, tone_block(0.035f));  // RMS ~0.0232: starts
    EXPECT_TRUE(loud.collecting);
    (void)phrases::segment_push(loud, tone_block(0.0175f, 1));  // RMS ~0.0117: goes on
    EXPECT_EQ(loud.quiet_blocks, 0u);
    (void)phrases::segment_push(loud, tone_block(0.012f, 2));  // RMS ~0.008: quiet, though above the floor
    EXPECT_EQ(loud.quiet_blocks, 1u);
    EXPECT_EQ(loud.samples.size(), 3u * 512u);
}

TEST(PhraseSegmenter, SpeechWithoutPausesIsCutEveryTwentySeconds) {
    phrases::PhraseSegmenter s;
    int cuts = 0;
    std::size_t first_size = 0;
    // A short breath now and then keeps the noise floor low, as in speech.
    for (int i = 0; i < 1300; ++i) {
        if (auto p = phrases::segment_push(s, i % 50 == 49 ? silence() : tone_block(0.3f, i))) {
            if (++cuts == 1) first_size = p->size();
        }
    }
    EXPECT_EQ(cuts, 2);
    EXPECT_EQ(first_size, 625u * 512u);  // the first block at or past 320 000 samples
}

TEST(PhraseSegmenter, FlushKeepsOnlyPhrasesOfAtLeastAThirdOfASecond) {
    phrases::PhraseSegmenter s;
    EXPECT_FALSE(phrases::flush(s));
    for (int i = 0; i < 5; ++i) (void)phrases::segment_push(s, tone_block(0.3f, i));
    EXPECT_FALSE(phrases::flush(s));  // 2560 samples
    EXPECT_TRUE(s.in_phrase);         // the phrase goes on after a pause
    for (int i = 0; i < 11; ++i) (void)phrases::segment_push(s, tone_block(0.3f, i));
    const auto taken = phrases::flush(s);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), 11u * 512u);
    EXPECT_FALSE(s.collecting);
}

TEST(PhraseSegmenter, ASteadyHumRaisesTheFloorAfterAWindow) {
    phrases::PhraseSegmenter s;
    for (int i = 0; i < 156; ++i) (void)phrases::segment_push(s, tone_block(0.005f, i));
    EXPECT_NEAR(s.floor, 0.005f / std::sqrt(2.0f), 0.0006f);
    EXPECT_EQ(s.block_count, 0u);
}

}  // namespace
