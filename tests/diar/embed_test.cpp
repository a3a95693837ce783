/*
 * Checks the way from a stretch of audio to a speaker vector: the stretch is fitted to a fixed
 * 80000 samples, turned into filterbank frames and embedded in batches. The fixture opens two
 * embedders that differ in input name and vector length, and features() does the first two steps
 * for the tests. The batch tests compare items with one another and with the same item embedded
 * alone, and the last test covers an empty batch and the error texts.
 */
#include "diar/embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "asr/runtime_support.h"
#include "support/diar_models.h"

namespace {

using testsupport::kVoiceA;
using testsupport::kVoiceB;

// Each sample holds its own position, so a probe shows directly which input sample landed where.
// Floats hold these whole numbers exactly.
std::vector<float> counting(std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

// A longer stretch is cut from its middle: 100000 samples lose 10000 at each end, and with 80001
// the halved surplus rounds down to 0. A shorter one is repeated from its start: with 30000
// samples, position 79999 is in the third copy and reads 79999 - 60000 = 19999.
TEST(EmbeddingCrop, FitsEveryStretchToFiveSeconds) {
    std::vector<float> buffer{42.0f};  // whatever was there goes
    const struct {
        std::size_t n;
        std::vector<std::pair<std::size_t, float>> probes;  // position, expected sample
    } cases[] = {
            {80000, {{0, 0}, {79999, 79999}}},
            {80001, {{0, 0}, {79999, 79999}}},
            {100000, {{0, 10000}, {79999, 89999}}},
            {30000, {{0, 0}, {29999, 29999}, {30000, 0}, {59999, 29999}, {60000, 0}, {79999, 19999}}},
            {1, {{0, 0}, {79999, 0}}},
    };
    for (const auto& c : cases) {
        diar::fit_embedding_crop(buffer, counting(c.n));
        ASSERT_EQ(buffer.size(), diar::kCropSamples) << c.n;
        for (const auto& [pos, want] : c.probes) EXPECT_EQ(buffer[pos], want) << c.n << " @" << pos;
    }
    // The counting input of one sample is 0 and would look the same as zero padding; 0.25 shows
    // that the sample is really repeated.
    std::vector<float> one{0.25f};
    diar::fit_embedding_crop(buffer, one);
    EXPECT_EQ(buffer, std::vector<float>(diar::kCropSamples, 0.25f));
    // An empty stretch has nothing to repeat and gives zeros. The buffer still holds 0.25 from the
    // call before, so the zeros must have been written.
    diar::fit_embedding_crop(buffer, {});
    EXPECT_EQ(buffer, std::vector<float>(diar::kCropSamples, 0.0f));
}

class Embedding : public ::testing::Test {
protected:
    void SetUp() override {
        asrtest::use_build_runtime();
        auto w = diar::open_embedder(testsupport::diar_wespeaker(), false);
        ASSERT_TRUE(w) << w.error();
        wespeaker = std::move(w).value();
        auto s = diar::open_embedder(testsupport::diar_speaker3d(), false);
        ASSERT_TRUE(s) << s.error();
        speaker3d = std::move(s).value();
    }

    // Reuses the crop buffer and the computer from call to call; fitting overwrites whatever the
    // previous stretch left.
    fbank::Frames features(const std::vector<float>& stretch) {
        diar::fit_embedding_crop(crop, stretch);
        return fbank::compute(computer, crop);
    }

    diar::Embedder wespeaker;
    diar::Embedder speaker3d;
    fbank::FbankComputer computer;
    std::vector<float> crop;
};

TEST_F(Embedding, VectorsAreUnitLengthPerItemInOrder) {
    EXPECT_EQ(wespeaker.input_name, "feats");
    EXPECT_EQ(speaker3d.input_name, "x");
    // The first and third items are the same voice at different lengths, the third at an amplitude
    // argument of 0.05, so the checks below also show that length and loudness hardly move the
    // vector.
    const std::vector<fbank::Frames> batch{features(testsupport::speak(kVoiceA, 48000)),
                                           features(testsupport::speak(kVoiceB, 90000)),
                                           features(testsupport::speak(kVoiceA, 20000, 0.05f))};
    for (const auto* e : {&wespeaker, &speaker3d}) {
        auto v = diar::embed(*e, batch);
        ASSERT_TRUE(v) << v.error();
        ASSERT_EQ(v->size(), 3u);
        const std::size_t dim = e == &wespeaker ? 256 : 192;  // taken from the output
        for (const auto& x : *v) {
            ASSERT_EQ(x.size(), dim);
            EXPECT_NEAR(diar::similarity(x, x), 1.0f, 1e-5);
        }
        EXPECT_GT(diar::similarity((*v)[0], (*v)[2]), 0.98f);
        EXPECT_LT(diar::similarity((*v)[0], (*v)[1]), 0.2f);
        // Each item as if alone: the batch keeps the order.
        for (std::size_t i = 0; i < 3; ++i) {
            // A view of one item of the batch, without copying its frames.
            auto alone = diar::embed(*e, std::span(batch).subspan(i, 1));
            ASSERT_TRUE(alone);
            EXPECT_NEAR(diar::similarity(alone->front(), (*v)[i]), 1.0f, 1e-5) << i;
        }
    }
}

TEST_F(Embedding, ShorterMatricesArePaddedWithZeroFrames) {
    // 500 and 300 frames in one batch: the second item reads [300 real, 200 zero]
    // frames, which this embedder's mean square only scales.
    const fbank::Frames full = features(testsupport::speak(kVoiceA, 48000));
    fbank::Frames part;
    // Takes the first 300 rows of the frame matrix, each kNumMels values long.
    part.values.assign(full.values.begin(), full.values.begin() + 300 * fbank::kNumMels);
    auto v = diar::embed(wespeaker, std::vector<fbank::Frames>{full, part});
    ASSERT_TRUE(v) << v.error();
    auto alone = diar::embed(wespeaker, std::vector<fbank::Frames>{part});
    ASSERT_TRUE(alone);
    // With 200 zero frames the mean square over 500 is 300 / 500 = 0.6 of the one over 300 frames.
    // Scaling to unit length removes that factor, so the padding leaves no trace.
    EXPECT_NEAR(diar::similarity((*v)[1], alone->front()), 1.0f, 1e-5);
}

TEST_F(Embedding, SilenceAndSteadyTonesGiveZeroVectors) {
    // An empty stretch becomes 80000 zeros, a steady level has no variation
    // left after the mean normalisation: the model answers (next to) zeros and
    // the guard keeps the division finite.
    const std::vector<fbank::Frames> batch{features({}), features(std::vector<float>(16000, 0.4f))};
    auto v = diar::embed(speaker3d, batch);
    ASSERT_TRUE(v) << v.error();
    for (const auto& x : *v) {
        ASSERT_EQ(x.size(), 192u);
        // A NaN fails this comparison as well, so a division by a zero length would be caught.
        for (float c : x) ASSERT_NEAR(c, 0.0f, 1e-6f);
    }
}

TEST_F(Embedding, EmptyBatchRunsNothingAndFailuresCarryTheRuntimeText) {
    auto flat = diar::open_embedder(testsupport::diar_test_models() / "embedder_flat.onnx", false);
    ASSERT_TRUE(flat) << flat.error();
    // The broken model is never run for an empty batch.
    auto none = diar::embed(*flat, std::span<const fbank::Frames>{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::vector<fbank::Frames> batch{features(testsupport::speak(kVoiceA, 16000))};
    // The same model opened without an error; it fails once it has real input.
    auto bad = diar::embed(*flat, batch);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("embedder_flat.onnx"), std::string::npos) << bad.error();
    EXPECT_NE(bad.error().find("формы"), std::string::npos) << bad.error();

    // The name belongs to the other embedder, while this session takes "feats". The runtime's
    // refusal must come back as an error value with some text.
    auto wrong_name = diar::embed(wespeaker.session, "x", batch);
    ASSERT_FALSE(wrong_name);
    EXPECT_FALSE(wrong_name.error().empty());

    auto missing = diar::open_embedder(testsupport::diar_test_models() / "absent.onnx", false);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("absent.onnx"), std::string::npos) << missing.error();
}

}  // namespace
