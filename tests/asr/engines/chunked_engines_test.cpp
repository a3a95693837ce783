// The CTC, RNNT and token-and-duration engines on generated models: the test
// writes each encoder frame's scores into the audio (D samples per frame).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include "asr/load.h"
#include "asr/ort.h"
#include "asr/runtime_support.h"
#include "asr/transducer.h"
#include "asr/word_texts.h"
#include "support/asr_models.h"
#include "support/temp_env.h"

namespace {

using testsupport::vocab_text;

class ChunkedEngines : public testsupport::TempEnvTest {
protected:
    void SetUp() override { asrtest::use_build_runtime(); }

    asr::EnginePtr load(const std::string& id) {
        auto engine = asr::load_engine_from(tree.source(), id, "ru", false);
        EXPECT_TRUE(engine) << engine.error();
        return engine ? std::move(*engine) : nullptr;
    }

    testsupport::ModelTree tree{env.root() / "models"};
};

// Audio of `frames` frames of `dim` samples; every frame filled by `fill`.
struct FrameAudio {
    std::size_t dim;
    std::vector<float> samples;
    FrameAudio(std::size_t dim, std::size_t frames, std::map<std::size_t, float> background)
        : dim(dim), samples(dim * frames, 0.0f) {
        for (std::size_t f = 0; f < frames; ++f)
            for (const auto& [i, v] : background) samples[f * dim + i] = v;
    }
    void set(std::size_t frame, std::map<std::size_t, float> values) {
        for (std::size_t i = 0; i < dim; ++i) samples[frame * dim + i] = 0.0f;
        for (const auto& [i, v] : values) samples[frame * dim + i] = v;
    }
};

using asrtest::texts;

const std::string kCtcVocab =
        vocab_text({{" a", 0}, {"b", 1}, {" c", 2}, {"<unk>", 3}, {" d", 4}, {"e", 5}, {" f", 6}, {"<blk>", 7}});
constexpr std::size_t kCtcFramesPerChunk = 448000 / 8;

TEST_F(ChunkedEngines, CtcCollapsesWithinAChunkButNotAcrossItsBorder) {
    tree.install_ctc("dovrast/gigaam-v3-onnx", kCtcVocab);
    auto engine = load("dovrast/gigaam-v3-onnx");
    ASSERT_TRUE(engine);
    FrameAudio audio(8, kCtcFramesPerChunk + 6, {{7, 1.0f}});
    for (const std::size_t f : {10, 11, 13}) audio.set(f, {{0, 1.0f}});  // a a blank a
    audio.set(14, {{1, 1.0f}});
    audio.set(15, {{3, 1.0f}});                      // <unk>: no trace
    audio.set(kCtcFramesPerChunk - 1, {{2, 1.0f}});  // " c" ends the first chunk
    audio.set(kCtcFramesPerChunk, {{5, 1.0f}});      // "e" opens the second all the same
    audio.set(kCtcFramesPerChunk + 1, {{5, 1.0f}});
    std::vector<float> fractions;
    const auto words = engine->transcribe_with_progress(audio.samples, [&](const std::vector<asr::Word>&, float f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"a", "ab", "c", "e"}));
    EXPECT_FLOAT_EQ((*words)[0].start, 0.4f);
    EXPECT_FLOAT_EQ((*words)[1].start, 13 * 0.04f);
    EXPECT_FLOAT_EQ((*words)[1].end, 15 * 0.04f);
    EXPECT_FLOAT_EQ((*words)[3].start, 28.0f);
    ASSERT_EQ(fractions.size(), 2u);
    EXPECT_FLOAT_EQ(fractions[1], 1.0f);
}

TEST_F(ChunkedEngines, CtcDecodesASecondChunkOfOneSampleAndLongAudio) {
    tree.install_ctc("dovrast/gigaam-v3-onnx", kCtcVocab);
    auto engine = load("dovrast/gigaam-v3-onnx");
    ASSERT_TRUE(engine);
    // Zero scores tie everywhere: token 0 wins each frame and collapses to one word.
    std::vector<float> one_more(448001, 0.0f);
    int calls = 0;
    auto words = engine->transcribe_with_progress(one_more,
                                                  [&](const std::vector<asr::Word>&, float) { return ++calls, true; });
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"a"}));
    EXPECT_EQ(calls, 2);

    FrameAudio twenty_minutes(8, 20 * 60 * 16000 / 8, {{7, 1.0f}});
    twenty_minutes.set(twenty_minutes.samples.size() / 8 - 1, {{6, 1.0f}});
    calls = 0;
    words = engine->transcribe_with_progress(twenty_minutes.samples,
                                             [&](const std::vector<asr::Word>&, float) { return ++calls, true; });
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"f"}));
    EXPECT_EQ(calls, 43);
    // The 43rd chunk starts at 1176 s; its last frame is its 48000th.
    EXPECT_FLOAT_EQ((*words)[0].start, static_cast<float>(47999) * 0.04f + 1176.0f);
}

}  // namespace

namespace {

const std::string kRnntVocab =
        vocab_text({{" x", 1}, {" y", 2}, {" z", 3}, {"<blk>", 7}, {" q", 0}, {"r", 4}, {"s", 5}, {"t", 6}});

TEST_F(ChunkedEngines, RnntFeedsThePredictionOfTheLastTokenAndCapsTenPerFrame) {
    tree.install_rnnt("tolvik-ml/gigaam-v4-rnnt-onnx", kRnntVocab);
    auto engine = load("tolvik-ml/gigaam-v4-rnnt-onnx");
    ASSERT_TRUE(engine);
    FrameAudio audio(8, 50, {{7, 100.0f}});  // 400 samples: the shortest chunk recognised
    // The decoder marks the token it was given with -20, so x and y alternate.
    audio.set(0, {{1, 10.0f}, {2, 9.0f}});
    audio.set(13, {{3, 10.0f}, {7, 5.0f}});  // z once: after it the blank wins
    const auto words = engine->transcribe(audio.samples);
    ASSERT_TRUE(words) << words.error();
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(i % 2 ? "y" : "x");
    expected.push_back("z");
    EXPECT_EQ(texts(*words), expected);
    EXPECT_FLOAT_EQ((*words)[9].start, 0.0f);
    EXPECT_FLOAT_EQ((*words)[10].start, 13 * 0.04f);
}

TEST_F(ChunkedEngines, RnntSkipsChunksShorterThan400SamplesButReportsThem) {
    tree.install_rnnt("tolvik-ml/gigaam-v4-rnnt-onnx", kRnntVocab);
    auto engine = load("tolvik-ml/gigaam-v4-rnnt-onnx");
    ASSERT_TRUE(engine);
    FrameAudio short_audio(8, 49, {{1, 10.0f}});
    short_audio.samples.resize(399);
    std::vector<float> fractions;
    auto words = engine->transcribe_with_progress(short_audio.samples, [&](const std::vector<asr::Word>&, float f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_TRUE(words) << words.error();
    EXPECT_TRUE(words->empty());
    EXPECT_EQ(fractions, (std::vector<float>{1.0f}));

    // A full chunk then one sample: the second is skipped, still reported.
    FrameAudio two(8, 448000 / 8, {{7, 100.0f}});
    two.set(448000 / 8 - 1, {{3, 10.0f}, {7, 5.0f}});
    two.samples.push_back(1.0f);
    fractions.clear();
    words = engine->transcribe_with_progress(two.samples, [&](const std::vector<asr::Word>&, float f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"z"}));
    ASSERT_EQ(fractions.size(), 2u);
    EXPECT_EQ(fractions[1], 1.0f);
}

// Transducer frames: 8 token scores, 4 duration scores, then the gain on the
// token after the last target and the gain of the state counter on the blank.
constexpr std::size_t kTdtDim = 14, kDur = 8, kFollow = 12, kCounter = 13, kTdtBlank = 7;
const std::string kTdtVocab =
        vocab_text({{" t0", 0}, {" t1", 1}, {" t2", 2}, {" t3", 3}, {" t4", 4}, {" t5", 5}, {" t6", 6}, {"end", 7}});

std::map<std::size_t, float> blank_for(std::size_t frames_on) { return {{kTdtBlank, 10.0f}, {kDur + frames_on, 1.0f}}; }

TEST_F(ChunkedEngines, TransducerDurationsAndTheTenSymbolLimit) {
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab);
    auto engine = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(engine);
    FrameAudio audio(kTdtDim, 12, blank_for(0));
    audio.set(0, {{1, 10.0f}, {kDur + 2, 1.0f}});  // t1, two frames on
    audio.set(1, {{2, 10.0f}});                    // skipped over
    audio.set(2, blank_for(3));                    // blank, three frames on
    audio.set(4, {{3, 10.0f}});                    // skipped over
    audio.set(5, {{5, 10.0f}, {kDur + 0, 1.0f}});  // t5 ten times, then frame 6
    audio.set(6, {{6, 10.0f}, {kDur + 1, 1.0f}});
    const auto words = engine->transcribe(audio.samples);
    ASSERT_TRUE(words) << words.error();
    std::vector<std::string> expected{"t1"};
    for (int i = 0; i < 10; ++i) expected.push_back("t5");
    expected.push_back("t6");
    EXPECT_EQ(texts(*words), expected);
    EXPECT_FLOAT_EQ((*words)[10].start, 5 * 0.08f);
    EXPECT_FLOAT_EQ((*words)[11].start, 6 * 0.08f);
}

TEST_F(ChunkedEngines, TransducerTargetsAreTheLastTokenAndStatesChangeOnlyWithTokens) {
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab);
    auto engine = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(engine);
    FrameAudio audio(kTdtDim, 6, blank_for(1));
    // Frame 0: whatever follows the last target wins: t0 (after the blank), t1, ... t6, then the blank.
    audio.set(0, {{kTdtBlank, 5.0f}, {kFollow, 20.0f}, {kDur, 1.0f}});
    // Frame 2: the blank gains 1.5 per token emitted so far (7): 10.5 beats 10.
    audio.set(2, {{4, 10.0f}, {kCounter, 1.5f}, {kDur + 1, 1.0f}});
    // Frame 3: with 1.4 per token, 9.8 loses to 10 only if the blank at frame 1 left the count alone.
    audio.set(3, {{4, 10.0f}, {kCounter, 1.4f}, {kDur + 1, 1.0f}});
    const auto words = engine->transcribe(audio.samples);
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t4"}));
}

TEST_F(ChunkedEngines, TransducerStartsEveryChunkFromZeroStates) {
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab);
    auto engine = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(engine);
    const std::size_t per_chunk = 448000 / kTdtDim;
    FrameAudio audio(kTdtDim, per_chunk + 2, blank_for(3));
    audio.set(0, {{2, 10.0f}, {kDur + 1, 1.0f}});
    audio.set(per_chunk, {{3, 10.0f}, {kCounter, 11.0f}, {kDur + 1, 1.0f}});  // a kept count would make it blank
    const auto words = engine->transcribe(audio.samples);
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"t2", "t3"}));
    EXPECT_FLOAT_EQ((*words)[1].start, 28.0f);
}

TEST_F(ChunkedEngines, TransducerRunsThePredictionNetworkOnlyWhenATokenChangesItsInput) {
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab);
    auto engine = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(engine);
    FrameAudio audio(kTdtDim, 12, blank_for(0));
    audio.set(0, {{1, 10.0f}, {kDur + 2, 1.0f}});  // t1, two frames on
    audio.set(2, blank_for(3));                    // blank, three frames on
    audio.set(5, {{5, 10.0f}});                    // t5 ten times, then frame 6
    audio.set(6, {{6, 10.0f}, {kDur + 1, 1.0f}});  // t6, then blanks to frame 11
    const asr::RunClock before = asr::run_clock();
    const auto words = engine->transcribe(audio.samples);
    const asr::RunClock after = asr::run_clock();
    ASSERT_TRUE(words) << words.error();
    ASSERT_EQ(words->size(), 12u);
    // The preprocessor and the encoder once; the joint at each of the 18 steps;
    // the prediction network at the first step and after each of the 12 tokens.
    EXPECT_EQ(after.runs - before.runs, 1u + 1u + 18u + 13u);
}

// Random frames through a small LSTM transducer laid out as the real models are:
// cut in parts or whole, scoring one frame a run or several, the same words.
TEST_F(ChunkedEngines, TransducerDecodesAlikeInPartsOrWholeAndFrameByFrameOrInRuns) {
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab, "tdt_lstm");
    auto engine = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(engine);
    auto& tdt = dynamic_cast<asr::TransducerEngine&>(*engine);
    ASSERT_TRUE(tdt.parts);
    EXPECT_GT(tdt.joint_frames, 1);
    std::vector<float> samples(16 * 600);
    std::uint32_t seed = 99;
    for (float& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    const std::int64_t runs_of = tdt.joint_frames;
    std::optional<asr::TdtParts> parts = std::exchange(tdt.parts, std::nullopt);
    tdt.joint_frames = 1;
    const auto reference = engine->transcribe(samples);
    ASSERT_TRUE(reference) << reference.error();
    EXPECT_GT(reference->size(), 50u);
    const struct {
        bool in_parts;
        std::int64_t frames_a_run;
    } cases[] = {{true, runs_of}, {true, 1}, {false, runs_of}, {true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "in parts " << c.in_parts << ", frames a run " << c.frames_a_run);
        if (c.in_parts && !tdt.parts) tdt.parts = std::exchange(parts, std::nullopt);
        if (!c.in_parts && tdt.parts) parts = std::exchange(tdt.parts, std::nullopt);
        tdt.joint_frames = c.frames_a_run;
        const auto words = engine->transcribe(samples);
        ASSERT_TRUE(words) << words.error();
        ASSERT_EQ(words->size(), reference->size());
        for (std::size_t i = 0; i < words->size(); ++i) {
            EXPECT_EQ((*words)[i].text, (*reference)[i].text) << i;
            EXPECT_EQ((*words)[i].start, (*reference)[i].start) << i;
            EXPECT_EQ((*words)[i].end, (*reference)[i].end) << i;
        }
    }
}

TEST_F(ChunkedEngines, PlainTransducerAdvancesOneFramePerBlank) {
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab, "tdt_plain");
    auto engine = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(engine);
    FrameAudio audio(10, 4, {{kTdtBlank, 10.0f}});
    audio.set(1, {{3, 10.0f}});
    audio.set(3, {{4, 10.0f}, {kTdtBlank, 9.0f}});
    const auto words = engine->transcribe(audio.samples);
    ASSERT_TRUE(words) << words.error();
    std::vector<std::string> expected(10, "t3");
    expected.insert(expected.end(), 10, "t4");
    EXPECT_EQ(texts(*words), expected);
    EXPECT_FLOAT_EQ((*words)[10].start, 3 * 0.08f);
}

TEST_F(ChunkedEngines, MalformedOutputsEndTheRunWithAnError) {
    // log_probs with two dimensions
    tree.install_ctc("dovrast/gigaam-v3-onnx", kCtcVocab);
    testsupport::ModelTree::copy(testsupport::asr_test_models() / "broken" / "ctc_rank2.onnx",
                                 tree.asr_dir("dovrast/gigaam-v3-onnx") / "v3_e2e_ctc.onnx");
    auto ctc = load("dovrast/gigaam-v3-onnx");
    ASSERT_TRUE(ctc);
    auto out = ctc->transcribe(std::vector<float>(800, 0.0f));
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("меньше трёх измерений"), std::string::npos) << out.error();

    // encoded_lengths that are 32-bit
    tree.install_tdt("dovrast/parakeet-tdt-0.6b-v3-onnx", kTdtVocab);
    testsupport::ModelTree::copy(testsupport::asr_test_models() / "broken" / "tdt_encoder_int32_lengths.onnx",
                                 tree.asr_dir("dovrast/parakeet-tdt-0.6b-v3-onnx") / "encoder-model.onnx");
    auto tdt = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(tdt);
    out = tdt->transcribe(std::vector<float>(kTdtDim * 3, 0.0f));
    ASSERT_FALSE(out);
    EXPECT_FALSE(out.error().empty());

    // a preprocessor that is not the family's: the encoder is refused its features
    testsupport::ModelTree::copy(testsupport::asr_test_models() / "ctc" / "gigaam_v3.onnx",
                                 tree.resources() / "nemo128.onnx");
    testsupport::ModelTree::copy(testsupport::asr_test_models() / "tdt" / "encoder-model.onnx",
                                 tree.asr_dir("dovrast/parakeet-tdt-0.6b-v3-onnx") / "encoder-model.onnx");
    tdt = load("dovrast/parakeet-tdt-0.6b-v3-onnx");
    ASSERT_TRUE(tdt);
    out = tdt->transcribe(std::vector<float>(kTdtDim * 3, 0.0f));
    ASSERT_FALSE(out);
    EXPECT_FALSE(out.error().empty());
}

}  // namespace
