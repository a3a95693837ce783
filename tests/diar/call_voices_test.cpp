/*
 * Runs the body of the call voice thread directly on the test thread, with synthetic voices, small
 * models and a scripted clock. A test queues phrases with `say`, then `run` closes the channel and
 * collects one entry per phrase that could be embedded. The clock doubles as a probe: at each
 * reading it notes the live speaker count, which shows when a clustering took place. Failures are
 * checked through the returned list and the log.
 */
#include "diar/call_voices.h"

#include <gtest/gtest.h>

#include "asr/runtime_support.h"
#include "logs/log.h"
#include "support/diar_models.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::kVoiceA;
using testsupport::kVoiceB;
using testsupport::kVoiceC;
using testsupport::speak;
using Time = std::chrono::steady_clock::time_point;

// Samples per second of the generated audio; turns lengths in seconds into sample counts.
constexpr std::size_t kSecond = 16000;

class CallVoices : public testsupport::TempEnvTest {
protected:
    void SetUp() override { asrtest::use_build_runtime(); }

    void say(testsupport::ToneVoice voice, double seconds, std::uint64_t index, float start, bool me = false) {
        channel->send({speak(voice, static_cast<std::size_t>(seconds * kSecond)), index, start,
                       start + static_cast<float>(seconds), me});
    }

    // Runs the thread body over what was sent, with the clock reading the
    // given seconds at its start and after each phrase; notes the live count
    // whenever the clock is read.
    std::vector<diar::PhraseVoice> run(std::vector<double> clock_seconds,
                                       const fs::path& speaker3d = testsupport::diar_speaker3d(),
                                       const fs::path& wespeaker = testsupport::diar_wespeaker()) {
        // Closing comes first because the call below works on this same thread and returns once
        // the queue has ended. To send more phrases afterwards, a test needs `fresh_channel`.
        channel->close();
        std::size_t reads = 0;
        const Time t0{};
        const diar::Clock clock = [&] {
            // Noted before the new time is handed out, so a count caused by this reading shows up
            // only at the next one, or in the final count.
            seen.push_back(count.load());
            // Past the end of the list the last time repeats, so `{0}` keeps the clock still for
            // the whole run.
            const double s = clock_seconds.empty() ? 0.0 : clock_seconds[std::min(reads, clock_seconds.size() - 1)];
            ++reads;
            return t0 +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
        };
        return diar::embed_call_phrases(*channel, speaker3d, wespeaker, count, clock);
    }

    // No log file yet means nothing was logged, so the result is empty instead of a failed read.
    std::string log() const { return fs::exists(logs::log_path()) ? testsupport::read_text(logs::log_path()) : ""; }

    void fresh_channel() { channel = std::make_unique<lib::Channel<diar::PhraseAudio>>(); }

    std::unique_ptr<lib::Channel<diar::PhraseAudio>> channel = std::make_unique<lib::Channel<diar::PhraseAudio>>();
    std::atomic<std::uint32_t> count{0};
    std::vector<std::uint32_t> seen;  // the count at each clock reading
};

TEST_F(CallVoices, OnePhraseNoLiveCount) {
    say(kVoiceA, 3, 0, 0);
    // Even 30 s after the start, a single voice is too little for a live count.
    const auto voices = run({0, 30});
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].index, 0u);
    EXPECT_EQ(voices[0].cl.size(), 256u);
    EXPECT_EQ(voices[0].xv.size(), 192u);
    EXPECT_EQ(count.load(), 0u);
}

TEST_F(CallVoices, LiveCountEveryTwentySecondsAfterTwoNewVoices) {
    // The microphone's two phrases make one speaker; the first other-side
    // speaker always counts, so each clustering that runs is visible.
    const struct {
        const char* what;
        std::vector<double> clock;
        std::vector<std::uint32_t> seen;  // at start and after each of the four phrases
        std::uint32_t final_count;
    } cases[] = {
            {"not before 20 s", {0, 5, 10, 15, 19}, {0, 0, 0, 0, 0}, 0},
            {"waits for a phrase after 20 s", {0, 5, 10, 15, 25}, {0, 0, 0, 0, 0}, 2},
            {"one new voice is not enough", {0, 5, 21, 45, 46}, {0, 0, 0, 1, 1}, 2},
            {"nor fewer than 20 more seconds", {0, 5, 21, 30, 40}, {0, 0, 0, 1, 1}, 1},
            {"two new and 20 more seconds", {0, 5, 21, 30, 41}, {0, 0, 0, 1, 1}, 2},
    };
    // In the third row, the phrase at 21 s brings two new voices and sets the count to 1, seen at
    // the next reading. At 45 s only one voice is new, so nothing runs; at 46 s there are two, and
    // the final count is 2. In the last two rows, 40 s is 19 s after that clustering and too
    // early, while 41 s is just enough.
    for (const auto& c : cases) {
        // The rows share one fixture, so the count, the notes and the closed channel must be
        // renewed for each.
        count = 0;
        seen.clear();
        fresh_channel();
        say(kVoiceA, 3, 0, 0, true);
        say(kVoiceA, 3, 1, 3, true);
        say(kVoiceB, 3, 2, 6);
        say(kVoiceB, 3, 3, 9);
        const auto voices = run(c.clock);
        EXPECT_EQ(voices.size(), 4u) << c.what;
        EXPECT_EQ(seen, c.seen) << c.what;
        EXPECT_EQ(count.load(), c.final_count) << c.what;
    }
}

TEST_F(CallVoices, ShortPhrasesAreRepeatedLongOnesTakenFromTheMiddle) {
    say(kVoiceA, 5, 0, 0);
    say(kVoiceA, 2, 1, 5);
    // Twelve seconds: B in the middle five, C around it.
    auto mixed = speak(kVoiceC, static_cast<std::size_t>(3.5 * kSecond));
    const auto middle = speak(kVoiceB, 5 * kSecond);
    mixed.insert(mixed.end(), middle.begin(), middle.end());
    const auto tail = speak(kVoiceC, static_cast<std::size_t>(3.5 * kSecond));
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    // The middle five seconds start at 3.5 s, which is sample 56000 of 192000. Any other cut would
    // take in part of voice C and lower the match with the pure B phrase. The index 7 is passed
    // through as sent, although this is the third phrase.
    channel->send({std::move(mixed), 7, 7, 19, false});
    say(kVoiceB, 5, 9, 19);
    const auto v = run({0});
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GT(diar::similarity(v[0].xv, v[1].xv), 0.98f);
    EXPECT_GT(diar::similarity(v[0].cl, v[1].cl), 0.98f);
    EXPECT_GT(diar::similarity(v[2].xv, v[3].xv), 0.98f);
    // Guards the checks above: different voices must score low, or the high scores would prove
    // nothing.
    EXPECT_LT(diar::similarity(v[0].xv, v[3].xv), 0.2f);
    EXPECT_EQ(v[2].index, 7u);
    EXPECT_EQ(v[3].index, 9u);
}

TEST_F(CallVoices, EverythingQueuedBeforeTheEndIsWorkedThrough) {
    for (std::uint64_t i = 0; i < 10; ++i) say(i % 2 ? kVoiceA : kVoiceB, 1.5, i, static_cast<float>(i));
    // The channel is already closed when the work starts, yet all ten phrases must come out, in
    // order. With the clock at 0, no live clustering comes between them.
    const auto v = run({0});
    ASSERT_EQ(v.size(), 10u);
    for (std::uint64_t i = 0; i < 10; ++i) EXPECT_EQ(v[i].index, i);
}

TEST_F(CallVoices, ModelsThatCannotOpenEndTheThreadAtOnce) {
    say(kVoiceA, 3, 0, 0);
    say(kVoiceA, 3, 1, 3);
    const auto v = run({0}, env.root() / "missing.onnx");
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(count.load(), 0u);
    // The reason in the brackets varies, so the fixed text before and after it is searched for
    // separately.
    EXPECT_NE(log().find("[WARN] созвон: голоса считать нечем ("), std::string::npos);
    EXPECT_NE(log().find(") — оставляем «Вы / Собеседник»"), std::string::npos);
    EXPECT_FALSE(channel->send({}));  // later phrases are dropped at once
}

TEST_F(CallVoices, PhrasesThatCannotBeEmbeddedGetNoEntry) {
    say(kVoiceA, 3, 0, 0);
    say(kVoiceB, 3, 1, 3);
    // Only the second model is replaced, which shows that a phrase needs both of its vectors to
    // get an entry.
    const auto v = run({0}, testsupport::diar_speaker3d(), testsupport::diar_test_models() / "embedder_flat.onnx");
    EXPECT_TRUE(v.empty());
    const std::string text = log();
    const auto first = text.find("[WARN] созвон: голос фразы не посчитан: ");
    // Must stop the test on failure: `npos + 1` wraps to 0, and the next search would start from
    // the beginning.
    ASSERT_NE(first, std::string::npos);
    // A second warning shows that the first failure did not end the loop.
    EXPECT_NE(text.find("[WARN] созвон: голос фразы не посчитан: ", first + 1), std::string::npos);
}

}  // namespace
