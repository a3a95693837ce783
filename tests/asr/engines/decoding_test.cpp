// The decoding rules of the chunked kinds, driven by scripted networks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "asr/chunked.h"
#include "asr/ctc.h"
#include "asr/rnnt.h"
#include "asr/transducer.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Score rows with a single 1.0 at the given index (vocab 4, blank 3).
std::vector<float> one_hot_rows(const std::vector<int>& best, int vocab = 4) {
    // Rows lie one after another, vocab scores each: best values of 1 and 3 give 0 1 0 0, then 0 0
    // 0 1.
    std::vector<float> rows(best.size() * vocab, 0.0f);
    for (std::size_t i = 0; i < best.size(); ++i) rows[i * vocab + best[i]] = 1.0f;
    return rows;
}

// The results are those of a strictly-greater scan that starts at index 0 with minus infinity. NaN
// compares false and so cannot win, ties keep the earlier index, and an empty row also gives 0,
// which a caller must not use as an index unchecked.
TEST(Argmax, FirstMaximumWinsAndNothingBeatsMinusInfinity) {
    EXPECT_EQ(asr::first_argmax(std::vector<float>{1, 3, 3}), 1u);
    EXPECT_EQ(asr::first_argmax(std::vector<float>{kNaN, kNaN}), 0u);
    EXPECT_EQ(asr::first_argmax(std::vector<float>{-kInf, -kInf}), 0u);
    EXPECT_EQ(asr::first_argmax(std::vector<float>{kNaN, -1.0f}), 1u);
    EXPECT_EQ(asr::first_argmax(std::vector<float>{}), 0u);
}

// A repeat is dropped only while it directly follows the same token. In 1 1 blank 1 the blank at
// frame 2 parts the runs, so token 1 is reported twice, at frames 0 and 3; each frame given is the
// first of its run.
TEST(Ctc, CollapsesRepeatsAndDropsBlanks) {
    struct Case {
        std::vector<int> best;
        std::vector<std::int64_t> tokens;
        std::vector<std::uint64_t> frames;
    };
    const Case cases[] = {
            {{1, 1, 3, 1}, {1, 1}, {0, 3}},
            {{1, 1, 1}, {1}, {0}},
            {{2, 3, 3, 0}, {2, 0}, {0, 3}},
            {{3, 3, 3}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto rows = one_hot_rows(c.best);
        const auto out = asr::ctc_collapse(rows, static_cast<std::int64_t>(c.best.size()), 4, 3);
        EXPECT_EQ(out.tokens, c.tokens);
        EXPECT_EQ(out.frames, c.frames);
    }
    // One frame with four equal scores: the lowest index wins, so token 0 comes out although the
    // blank at index 3 scores as much.
    const std::vector<float> tie{0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(asr::ctc_collapse(tie, 1, 4, 3).tokens, (std::vector<std::int64_t>{0}));
}

// The counts fit (length - 1) / 4 + 1 with division that truncates toward zero, held between 0 and
// the rows available. A length of 9 gives 3 and 8 gives 2; 0 still gives 1, as -1 / 4 is 0; -9
// would give -1 and is raised to 0.
TEST(Ctc, FramesFollowTheFeatureLength) {
    EXPECT_EQ(asr::ctc_frame_count(100, 9, 4), 3);
    EXPECT_EQ(asr::ctc_frame_count(100, 8, 4), 2);
    EXPECT_EQ(asr::ctc_frame_count(100, 0, 4), 1);
    EXPECT_EQ(asr::ctc_frame_count(2, 400, 4), 2);
    EXPECT_EQ(asr::ctc_frame_count(100, -9, 4), 0);
}

// decoder_joint scripted by (frame, target, states accepted so far).
struct ScriptedJoint {
    using Script = std::function<std::vector<float>(std::int64_t t, std::int64_t target, int accepted)>;
    explicit ScriptedJoint(Script s) : script(std::move(s)) {}
    Script script;
    // Each call as frame and target, in order, so a test can check the path taken as well as the
    // tokens.
    std::vector<std::array<std::int64_t, 2>> calls;
    int accepted = 0;
    // Owns the scores behind the span that score() returns; the span is valid until the next call
    // replaces them.
    std::vector<float> last;

    lib::Result<std::span<const float>> score(std::int64_t t, std::int64_t target) {
        calls.push_back({t, target});
        last = script(t, target, accepted);
        return std::span<const float>(last);
    }
    // Counts how often the decoder keeps the new states; the script receives the count and can let
    // its scores depend on it.
    void accept_states() { ++accepted; }
};

// Token scores (vocab 4, blank 3) then duration scores.
std::vector<float> tdt_scores(int token, int duration, int durations = 4) {
    // With durations at 0 the row ends after the token scores, which is the output of a plain
    // transducer.
    std::vector<float> v(4 + durations, 0.0f);
    v[token] = 1.0f;
    if (durations > 0) v[4 + duration] = 1.0f;
    return v;
}

// The first target is the blank, 3. Token 1 moves the frame from 0 to 2 and becomes the target,
// and the blank there moves it to 5. A blank lasting 0 would hold the decoder at frame 5 for good,
// so it counts as one frame: 6 is scored, then the end at 7 is reached.
TEST(Tdt, DurationsMoveTheFrame) {
    // frame 0: token 1 lasting 2; frame 2: blank lasting 3; frame 5: blank lasting 0.
    ScriptedJoint joint{[](std::int64_t t, std::int64_t, int) {
        if (t == 0) return tdt_scores(1, 2);
        if (t == 2) return tdt_scores(3, 3);
        return tdt_scores(3, 0);
    }};
    // The braces hold the vocabulary size, the blank and the most tokens allowed at one frame.
    const auto out = asr::tdt_greedy(7, {4, 3, 10}, joint);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->tokens, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(out->frames, (std::vector<std::uint64_t>{0}));
    const std::vector<std::array<std::int64_t, 2>> calls{{0, 3}, {2, 1}, {5, 1}, {6, 1}};
    EXPECT_EQ(joint.calls, calls);
    EXPECT_EQ(joint.accepted, 1);  // blanks leave the states alone
}

// A token lasting 0 keeps the decoder at its frame, as does any token when there are no durations,
// so the cap of ten is what ends frame 0. Ten calls there and one blank at frame 1 make eleven.
TEST(Tdt, TenTokensAtOneFrameThenTheNext) {
    for (const int durations : {4, 0}) {  // with durations, and the plain transducer
        ScriptedJoint joint{[&](std::int64_t t, std::int64_t, int) {
            return t == 0 ? tdt_scores(2, 0, durations) : tdt_scores(3, 0, durations);
        }};
        const auto out = asr::tdt_greedy(2, {4, 3, 10}, joint);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->tokens, std::vector<std::int64_t>(10, 2));
        EXPECT_EQ(out->frames, std::vector<std::uint64_t>(10, 0));
        ASSERT_EQ(joint.calls.size(), 11u);
        EXPECT_EQ(joint.calls[1][1], 2);  // the last token is the next target
        EXPECT_EQ(joint.calls[10][0], 1);
    }
}

TEST(Tdt, TiesTakeTheLowestIndexAndShortOutputsFail) {
    // Tokens 0 and 1 tie, and so do durations 1 and 2. The lower of each wins, so token 0 is
    // emitted and the decoder moves one frame at a time through all three.
    ScriptedJoint joint{[](std::int64_t, std::int64_t, int) { return std::vector<float>{1, 1, 0, 0, 0, 5, 5, 0}; }};
    const auto out = asr::tdt_greedy(3, {4, 3, 10}, joint);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frames, (std::vector<std::uint64_t>{0, 1, 2}));  // token 0, duration 1
    // Two scores cannot fill a vocabulary of four, so the run must end in an error before anything
    // is read past them.
    ScriptedJoint short_joint{[](std::int64_t, std::int64_t, int) { return std::vector<float>{1, 2}; }};
    EXPECT_FALSE(asr::tdt_greedy(3, {4, 3, 10}, short_joint));
    // With no frames the result is empty but successful, and the network is not called.
    ScriptedJoint never{[](std::int64_t, std::int64_t, int) { return std::vector<float>{}; }};
    const auto none = asr::tdt_greedy(0, {4, 3, 10}, never);
    ASSERT_TRUE(none);
    EXPECT_TRUE(never.calls.empty());
}

// Prediction and joint networks scripted by the rows shown and tokens stepped.
struct ScriptedNets {
    using Script =
            std::function<std::array<std::int64_t, 8>(const std::array<std::int64_t, 8>& rows, std::size_t steps)>;
    explicit ScriptedNets(Script s) : script(std::move(s)) {}
    Script script;
    // Tokens given to the prediction network, in order. The decoder starts it with the blank, so a
    // size of 1 means that no token has been emitted yet.
    std::vector<std::int64_t> steps;
    std::vector<std::array<std::int64_t, 8>> shown;
    // Keeps the labels alive for the span that labels() returns, until the next call.
    std::array<std::int64_t, 8> last{};
    // How many of the eight labels are handed back; a test lowers it to imitate an output that is
    // too short.
    std::size_t short_labels = 8;

    lib::Status step(std::int64_t token) {
        steps.push_back(token);
        return lib::Ok{};
    }
    lib::Result<std::span<const std::int64_t>> labels(const std::array<std::int64_t, 8>& rows) {
        shown.push_back(rows);
        last = script(rows, steps.size());
        return std::span<const std::int64_t>(last.data(), short_labels);
    }
};

constexpr std::int64_t B = 7;  // blank

// Twenty frames are shown as 0 to 7, 8 to 15 and 16 to 19, which makes three calls. The prediction
// network runs just once, for the starting blank, since blanks do not change its input.
TEST(Rnnt, SilentChunkCostsOneJointCallPerEightFrames) {
    ScriptedNets nets{[](const std::array<std::int64_t, 8>&, std::size_t) {
        return std::array<std::int64_t, 8>{B, B, B, B, B, B, B, B};
    }};
    const auto out = asr::rnnt_greedy(20, 20, B, nets);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->tokens.empty());
    EXPECT_EQ(nets.shown.size(), 3u);
    EXPECT_EQ(nets.steps, (std::vector<std::int64_t>{B}));
    EXPECT_EQ(nets.shown[2][0], 16);
    // A batch has eight rows whatever is left of the chunk: the third is 16, 17, 18, 19 and then
    // 19 four more times.
    EXPECT_EQ(nets.shown[2][7], 19);  // the last frame repeated
}

// The labels from offset 3 on belong to repeats of frame 2. Taking them into account would emit
// tokens for frames that do not exist.
TEST(Rnnt, ShortChunkRepeatsItsLastFrameAndLooksAtItsLabelsOnly) {
    ScriptedNets nets{[](const std::array<std::int64_t, 8>&, std::size_t) {
        return std::array<std::int64_t, 8>{B, B, B, 4, 4, 4, 4, 4};
    }};
    const auto out = asr::rnnt_greedy(3, 3, B, nets);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->tokens.empty());
    EXPECT_EQ(nets.shown.at(0), (std::array<std::int64_t, 8>{0, 1, 2, 2, 2, 2, 2, 2}));
}

// The labels after offset 5 were worked out with the prediction from before token 2, so they are
// discarded. The network is stepped with 2 and the next batch starts at frame 5 again, not 6,
// because the same frame may yield more tokens.
TEST(Rnnt, TokenAtOffsetFiveRestartsTheBatchAtItsFrame) {
    ScriptedNets nets{[](const std::array<std::int64_t, 8>& rows, std::size_t steps) {
        std::array<std::int64_t, 8> labels{B, B, B, B, B, B, B, B};
        if (steps == 1 && rows[0] == 0) labels[5] = 2;
        return labels;
    }};
    const auto out = asr::rnnt_greedy(16, 16, B, nets);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->tokens, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(out->frames, (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(nets.steps, (std::vector<std::int64_t>{B, 2}));
    ASSERT_GE(nets.shown.size(), 2u);
    EXPECT_EQ(nets.shown[1][0], 5);
}

// Frame 0 offers token 1 each time it heads a batch. After ten tokens the decoder gives up on it,
// and the last batch shown starts at frame 1.
TEST(Rnnt, TenTokensAtOneFrameMoveOn) {
    ScriptedNets nets{[](const std::array<std::int64_t, 8>& rows, std::size_t) {
        std::array<std::int64_t, 8> labels{B, B, B, B, B, B, B, B};
        if (rows[0] == 0) labels[0] = 1;
        return labels;
    }};
    const auto out = asr::rnnt_greedy(4, 4, B, nets);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frames, std::vector<std::uint64_t>(10, 0));
    EXPECT_EQ(nets.shown.back()[0], 1);
}

// The starting step is taken before the frames are looked at, so it happens even with none, while
// the joint network is not called.
TEST(Rnnt, NoFramesStillStepsOnceAndShortLabelsFail) {
    ScriptedNets nets{[](const std::array<std::int64_t, 8>&, std::size_t) { return std::array<std::int64_t, 8>{}; }};
    ASSERT_TRUE(asr::rnnt_greedy(0, 5, B, nets));
    EXPECT_EQ(nets.steps.size(), 1u);
    EXPECT_TRUE(nets.shown.empty());
    ScriptedNets short_nets{
            [](const std::array<std::int64_t, 8>&, std::size_t) { return std::array<std::int64_t, 8>{}; }};
    // Two labels in place of eight must end the run with an error.
    short_nets.short_labels = 2;
    EXPECT_FALSE(asr::rnnt_greedy(5, 5, B, short_nets));
}

// The chunk frame with a recogniser that reports one word per chunk at 1.0 s.
struct FrameRun {
    std::vector<std::size_t> chunk_sizes;
    std::vector<float> fractions;
    lib::Result<std::vector<asr::Word>> result = std::vector<asr::Word>{};
};

FrameRun run_frame(
        std::size_t n, std::size_t min_chunk, std::function<bool(float)> answer = [](float) { return true; }) {
    // Static, so the table outlives each call; run_chunked is handed a pointer to it.
    static const asr::TokenTable table{{1, " w"}};
    FrameRun r;
    const std::vector<float> samples(n, 0.0f);
    r.result = asr::run_chunked(
            samples,
            [&](const std::vector<asr::Word>&, float f) {
                r.fractions.push_back(f);
                return answer(f);
            },
            {&table, 0.04f, min_chunk},
            [&](std::span<const float> chunk) -> lib::Result<asr::ChunkTokens> {
                r.chunk_sizes.push_back(chunk.size());
                // One token at frame 25 of each chunk: 25 * 0.04 s puts the word at 1.0 s from the
                // chunk's start.
                return asr::ChunkTokens{{1}, {25}};
            });
    return r;
}

// Chunks hold up to 448000 samples. One sample more opens a second chunk, which is recognised when
// the minimum is 0 and skipped when it is 400. A skipped chunk still reports progress, so the
// fraction reaches 1.0, but empty audio makes no report.
TEST(ChunkFrame, ChunksProgressAndOffsets) {
    struct Case {
        std::size_t n, min_chunk;
        std::vector<std::size_t> chunks;
        std::vector<float> fractions;
    };
    const Case cases[] = {
            {0, 0, {}, {}},
            {448000, 0, {448000}, {1.0f}},
            {448001, 0, {448000, 1}, {448000.0f / 448001.0f, 1.0f}},
            {448001, 400, {448000}, {448000.0f / 448001.0f, 1.0f}},
            {399, 400, {}, {1.0f}},
            {400, 400, {400}, {1.0f}},
    };
    for (const Case& c : cases) {
        const auto r = run_frame(c.n, c.min_chunk);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.chunk_sizes, c.chunks) << c.n;
        EXPECT_EQ(r.fractions, c.fractions) << c.n;
        ASSERT_EQ(r.result->size(), c.chunks.size());
    }
    const auto two = run_frame(448001, 0);
    // The second chunk starts 28 s in, or 448000 samples at 16 kHz, and the word lies 1.0 s into
    // it. It ends one frame of 0.04 s later.
    EXPECT_FLOAT_EQ((*two.result)[1].start, 29.0f);
    EXPECT_FLOAT_EQ((*two.result)[1].end, 29.04f);
}

// A refusal counts even when no work is left: the words already found are dropped and the
// cancellation error is returned. In the second run the first report is 1/3, below 0.5, so two of
// the three chunks are not recognised.
TEST(ChunkFrame, StopAnswerEndsTheRunEvenAfterTheLastChunk) {
    const auto last = run_frame(1000, 0, [](float) { return false; });
    ASSERT_FALSE(last.result);
    EXPECT_EQ(last.result.error(), "задача отменена");
    const auto first = run_frame(448000 * 3, 0, [](float f) { return f < 0.5f ? false : true; });
    ASSERT_FALSE(first.result);
    EXPECT_EQ(first.chunk_sizes.size(), 1u);
}

TEST(ChunkFrame, FailedChunkDropsEarlierWordsAndStopsCallingBack) {
    const asr::TokenTable table{{1, " w"}};
    const std::vector<float> samples(448000 * 2, 0.0f);
    int calls = 0, chunks = 0;
    const auto out = asr::run_chunked(
            samples, [&](const std::vector<asr::Word>&, float) { return ++calls, true; }, {&table, 0.04f, 0},
            [&](std::span<const float>) -> lib::Result<asr::ChunkTokens> {
                // The counter is compared before it is raised, so the first chunk sees 0 and
                // succeeds and the second sees 1 and fails.
                if (chunks++ == 1) return lib::fail("сбой");
                return asr::ChunkTokens{{1}, {0}};
            });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "сбой");
    // The single call followed the first chunk. The failed one is not reported, and its error
    // replaces the word found before it.
    EXPECT_EQ(calls, 1);
}

}  // namespace
