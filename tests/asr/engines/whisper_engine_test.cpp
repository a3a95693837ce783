// The Whisper engine on generated models: sample p of a window is the token
// the decoder chooses for position p (a negative value: the sum of all input
// ids so far, mod 64), so a window's samples spell its token list.
#include <gtest/gtest.h>

#include "asr/load.h"
#include "asr/runtime_support.h"
#include "asr/whisper.h"
#include "asr/word_texts.h"
#include "support/asr_models.h"
#include "support/temp_env.h"

namespace {

using namespace testsupport;

// 30 seconds at 16000 samples per second; the expected word times below follow from this length.
constexpr std::size_t kWindow = 480000;

// A window whose generated tokens (from position 4) are `tokens`; the next
// position holds 0, the end of text, unless `length` cuts it.
std::vector<float> window(const std::vector<float>& tokens, std::size_t length = kWindow) {
    // The four prompt tokens take positions 0 to 3, so the first generated token is read from
    // sample 4. Tokens that would land past the length are left out without an error.
    std::vector<float> w(length, 0.0f);
    for (std::size_t i = 0; i < tokens.size() && 4 + i < length; ++i) w[4 + i] = tokens[i];
    return w;
}

// Full-length parts start at multiples of kWindow, where the engine cuts its input, so each part
// is decoded as a window of its own.
std::vector<float> join(std::initializer_list<std::vector<float>> windows) {
    std::vector<float> all;
    for (const auto& w : windows) all.insert(all.end(), w.begin(), w.end());
    return all;
}

using asrtest::texts;

class WhisperEngine : public TempEnvTest {
protected:
    void SetUp() override { asrtest::use_build_runtime(); }

    // Installs the model files and loads them afresh on each call. A failed load is reported here
    // but does not stop the test, and the result is then null, so callers assert on it before use.
    asr::EnginePtr load(const std::string& variant = "whisper", const std::string& language = "auto") {
        tree.install_whisper("whisper-base", whisper_vocab_json(), variant);
        auto engine = asr::load_engine_from(tree.source(), "whisper-base", language, false);
        EXPECT_TRUE(engine) << engine.error();
        return engine ? std::move(*engine) : nullptr;
    }

    // The fractions and sizes run in parallel, one entry for each progress call; a size is the
    // number of words handed to that call.
    struct Run {
        lib::Result<std::vector<asr::Word>> words = std::vector<asr::Word>{};
        std::vector<float> fractions;
        std::vector<std::size_t> sizes;
    };

    // The callback records its arguments before it asks for the answer, so a run that gets stopped
    // still shows the call that stopped it. By default the answer lets the run go on.
    Run run(
            asr::Engine& engine, const std::vector<float>& samples,
            std::function<bool(float)> answer = [](float) { return true; }) {
        Run r;
        r.words = engine.transcribe_with_progress(samples, [&](const std::vector<asr::Word>& words, float f) {
            r.fractions.push_back(f);
            r.sizes.push_back(words.size());
            return answer(f);
        });
        return r;
    }

    // Built from env, which belongs to the base class and therefore exists before this member and
    // outlives it.
    ModelTree tree{env.root() / "models"};
};

// Empty input succeeds with an empty list, and not even a final 1.0 is reported.
TEST_F(WhisperEngine, EmptyInputGivesNoWordsAndNoProgress) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const auto r = run(*engine, {});
    ASSERT_TRUE(r.words);
    EXPECT_TRUE(r.words->empty());
    EXPECT_TRUE(r.fractions.empty());
}

// The tokens spell "hello world!", and the 30 seconds are split evenly by word count: 30 / 2 = 15
// each. The three model variants must agree on this.
TEST_F(WhisperEngine, OneFullWindowSharesItsSpanBetweenItsWords) {
    for (const char* variant : {"whisper", "whisper_ehs", "whisper_fp16"}) {
        auto engine = load(variant);
        ASSERT_TRUE(engine);
        const auto r = run(*engine, window({6, 7, 8}));
        ASSERT_TRUE(r.words) << variant << ": " << r.words.error();
        EXPECT_EQ(texts(*r.words), (std::vector<std::string>{"hello", "world!"})) << variant;
        EXPECT_FLOAT_EQ((*r.words)[0].start, 0.0f);
        EXPECT_FLOAT_EQ((*r.words)[0].end, 15.0f);
        EXPECT_FLOAT_EQ((*r.words)[1].end, 30.0f);
        EXPECT_EQ(r.fractions, (std::vector<float>{1.0f}));
    }
}

// 16000 samples are one second, so the word ends at 1.0 and not at 30: times follow the real
// length, not the padded one.
TEST_F(WhisperEngine, ShortInputIsPaddedToAFullWindowWithItsLengthStated) {
    // The test preprocessor gives all-zero features unless told 480000.
    auto engine = load();
    ASSERT_TRUE(engine);
    const auto r = run(*engine, window({6}, 16000));
    ASSERT_TRUE(r.words) << r.words.error();
    EXPECT_EQ(texts(*r.words), (std::vector<std::string>{"hello"}));
    EXPECT_FLOAT_EQ((*r.words)[0].end, 1.0f);
}

// Progress comes after each batch: 4 of 5 windows is 0.8, then 1.0. The word lists are cumulative,
// 5 and then 6. Three words share the third window, 10 seconds each from 60 to 90, and the empty
// second window leaves a gap from 30 to 60.
TEST_F(WhisperEngine, FiveWindowsGoInBatchesOfFourAndOne) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const auto samples = join({window({6}), window({}), window({20, 21, 22}), window({7}), window({8})});
    const auto r = run(*engine, samples);
    ASSERT_TRUE(r.words) << r.words.error();
    EXPECT_EQ(texts(*r.words), (std::vector<std::string>{"hello", "t20", "t21", "t22", "world", "!"}));
    EXPECT_EQ(r.fractions, (std::vector<float>{0.8f, 1.0f}));
    EXPECT_EQ(r.sizes, (std::vector<std::size_t>{5, 6}));
    const float spans[][2] = {{0, 30}, {60, 70}, {70, 80}, {80, 90}, {90, 120}, {120, 150}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ((*r.words)[i].start, spans[i][0]) << i;
        EXPECT_FLOAT_EQ((*r.words)[i].end, spans[i][1]) << i;
    }
}

// The second window holds a single sample and ends at once, adding no word. Both windows fit in
// one batch, hence the single progress call.
TEST_F(WhisperEngine, OneSampleOverAWindowMakesASecondWindow) {
    auto engine = load();
    ASSERT_TRUE(engine);
    auto samples = window({6});
    samples.push_back(0.0f);
    const auto r = run(*engine, samples);
    ASSERT_TRUE(r.words) << r.words.error();
    EXPECT_EQ(texts(*r.words), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(r.fractions, (std::vector<float>{1.0f}));
}

// The windows are decoded together, so the first still has planned tokens after its 0 while the
// second continues. Those two 8s must leave no "!" behind "world".
TEST_F(WhisperEngine, AnEndedWindowStopsGrowingWhileTheOthersGoOn) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const auto r = run(*engine, join({window({6, 7, 0, 8, 8}), window({20, 21, 22, 23, 24, 25})}));
    ASSERT_TRUE(r.words) << r.words.error();
    EXPECT_EQ(texts(*r.words), (std::vector<std::string>{"hello", "world", "t20", "t21", "t22", "t23", "t24", "t25"}));
}

// The 4 prompt tokens and 444 generated ones fill 448 positions. The 445th planned token would
// need position 448, so the last word stays t19 and t20 never shows.
TEST_F(WhisperEngine, AWindowThatNeverEndsKeeps444TokensAndDropsTheLastChoice) {
    auto engine = load();
    ASSERT_TRUE(engine);
    std::vector<float> tokens(444, 19.0f);
    tokens.push_back(20.0f);  // chosen by the run at position 447, never appended
    const auto r = run(*engine, window(tokens));
    ASSERT_TRUE(r.words) << r.words.error();
    ASSERT_EQ(r.words->size(), 444u);
    EXPECT_EQ(r.words->back().text, "t19");
}

// The sum comes out right only if the prompt is fed once and then just the newest token. Feeding
// the whole sequence again after token 7 would give 11 + 11 + 7 = 29 instead of 18. The sums stay
// below 64, so the modulo does not hide a mistake.
TEST_F(WhisperEngine, PromptAndPastKeysGrowOneStepAtATime) {
    // -1 asks for the sum of every id fed so far: the prompt, then each token.
    struct Case {
        const char* language;
        std::vector<float> plan;
        std::vector<std::string> words;
    };
    const Case cases[] = {
            {"auto", {-1}, {"вет"}},                // 1 + 1 + 4 + 5 = 11
            {"", {7, -1, -1}, {"worldxy", "t36"}},  // 11 + 7 = 18, then 11 + 7 + 18 = 36
            {"ru", {-1, 8}, {"\xEF\xBF\xBD!"}},     // 1 + 3 + 4 + 5 = 13: a lone byte
            {"xx", {-1}, {"вет"}},                  // unknown language: no language token
            {"AUTO", {-1}, {"вет"}},
    };
    for (const Case& c : cases) {
        auto engine = load("whisper", c.language);
        ASSERT_TRUE(engine);
        const auto r = run(*engine, window(c.plan));
        ASSERT_TRUE(r.words) << r.words.error();
        EXPECT_EQ(texts(*r.words), c.words) << c.language;
    }
}

// Ids 12 and 13 are the two bytes of one character. The second window ends after the first of
// them, which becomes a replacement character.
TEST_F(WhisperEngine, ByteLevelTokensAssembleCyrillic) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const auto r = run(*engine, join({window({10, 11, 9, 12, 13, 11}), window({6, 12})}));
    ASSERT_TRUE(r.words) << r.words.error();
    EXPECT_EQ(texts(*r.words), (std::vector<std::string>{"привет", "пвет", "hello\xEF\xBF\xBD"}));
}

// The first call reports 0.8 and is refused, so the fifth window is never reported. The second run
// is refused at 1.0, when its only window is already decoded, and it still returns the cancel
// error instead of the words.
TEST_F(WhisperEngine, StopAnswerEndsTheRunAfterTheBatchInProgress) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const auto samples = join({window({6}), window({}), window({}), window({}), window({7})});
    auto r = run(*engine, samples, [](float) { return false; });
    ASSERT_FALSE(r.words);
    EXPECT_EQ(r.words.error(), "задача отменена");
    EXPECT_EQ(r.fractions, (std::vector<float>{0.8f}));
    r = run(*engine, window({6}), [](float f) { return f < 1.0f; });
    ASSERT_FALSE(r.words);
    EXPECT_EQ(r.words.error(), "задача отменена");
}

TEST_F(WhisperEngine, DecodingStepsOnTheirOwn) {
    auto loaded = load("whisper", "ru");
    ASSERT_TRUE(loaded);
    // The steps take the concrete engine type; a reference cast throws if the loader returned
    // another kind.
    auto& engine = dynamic_cast<whisper_onnx::WhisperEngine&>(*loaded);
    EXPECT_EQ(whisper_onnx::prompt(engine), (std::vector<std::int64_t>{kSot, kRu, kTranscribe, kNoTimestamps}));
    EXPECT_EQ(engine.features_input, "audio");
    EXPECT_EQ(engine.lengths_input, std::optional<std::string>("audio_len"));
    EXPECT_FALSE(engine.past_has_encoder_states);
    const auto w1 = window({6}), w2 = window({7, 0, 6});
    const std::span<const float> five[] = {w1, w2, w1, w2, w1};
    // Five windows exceed the batch limit of four, and the call fails rather than decoding the
    // first four.
    EXPECT_FALSE(whisper_onnx::decode_window(engine, five));
    const auto texts = whisper_onnx::decode_window(engine, std::span(five).first(2));
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(*texts, (std::vector<std::string>{"hello", "world"}));
}

// The batch is the available memory divided by the window's need, rounded down and held between 1
// and 4: one byte short of four windows gives 3, and no memory at all still gives 1. An unknown
// amount, or a need of zero, gives 4.
TEST(WhisperBatch, AsManyWindowsAsTheAvailableMemoryHolds) {
    const std::uint64_t base = whisper_onnx::window_bytes(512, 6);
    struct Row {
        std::optional<std::uint64_t> available;
        std::uint64_t window;
        std::size_t batch;
    };
    for (const Row& row :
         {Row{base / 2, base, 1}, Row{0, base, 1}, Row{base * 4 - 1, base, 3}, Row{base * 2, base, 2},
          Row{base * 4, base, 4}, Row{base * 100, base, 4}, Row{std::nullopt, base, 4}, Row{1, 0, 4}}) {
        EXPECT_EQ(whisper_onnx::batch_windows(row.available, row.window), row.batch)
                << row.available.value_or(0) << " / " << row.window;
    }
}

// The lower bound is 8 * 1500 * 1500 * 4 = 72,000,000 bytes and the upper one is 256 MiB, so the
// estimate is held to a range rather than an exact figure.
TEST(WhisperBatch, WhatAWindowNeedsGrowsWithTheModel) {
    const std::uint64_t base = whisper_onnx::window_bytes(512, 6);
    // A base-sized model's window: attention scores of 8 heads over 1500 frames lead.
    EXPECT_GT(base, 8ull * 1500 * 1500 * 4);
    EXPECT_LT(base, 256ull << 20);
    // The second argument falls from 6 to 4 here, so the greater width alone has to outweigh it.
    EXPECT_GT(whisper_onnx::window_bytes(1280, 4), base);
    EXPECT_GT(whisper_onnx::window_bytes(512, 12), base);
    // An undeclared width counts as the widest model's.
    EXPECT_EQ(whisper_onnx::window_bytes(std::nullopt, 4), whisper_onnx::window_bytes(1280, 4));
    // A negative width is treated as undeclared, not used in the arithmetic.
    EXPECT_EQ(whisper_onnx::window_bytes(-1, 4), whisper_onnx::window_bytes(1280, 4));
}

}  // namespace
