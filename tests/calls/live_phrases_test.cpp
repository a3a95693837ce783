// Live phrases of a call through the real live engine thread: the phrase's
// place on its side's clock, the retry, a lost or empty phrase, a dead engine,
// and the "call:line" and "call:state" events.
#include "calls/live_phrases.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/event_recorder.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using Answer = lib::Result<std::vector<asr::Word>>;

// The recogniser answers from a script, one answer per request.
class ScriptedEngine final : public asr::Engine {
public:
    // The script is shared with the fixture, so a test can add answers after the engine thread has
    // taken ownership of the engine.
    explicit ScriptedEngine(std::shared_ptr<std::deque<Answer>> script) : script_(std::move(script)) {}
    Answer transcribe_with_progress(std::span<const float>, const asr::ProgressFn&) override {
        // An empty script answers with an error, since front() on an empty deque is undefined. A
        // request beyond the scripted ones therefore shows up as a failed phrase.
        if (script_->empty()) return lib::fail("сценарий кончился");
        auto next = script_->front();
        script_->pop_front();
        return next;
    }

private:
    // There is no lock here: the tests refill the deque between calls to transcribe, not while a
    // phrase is being recognised.
    std::shared_ptr<std::deque<Answer>> script_;
};

class LivePhrases : public testsupport::TempEnvTest {
protected:
    std::shared_ptr<std::deque<Answer>> script = std::make_shared<std::deque<Answer>>();
    std::shared_ptr<live_asr::LiveAsr> live;
    testsupport::EventRecorder events;
    std::vector<calls::LivePhrase> phrases;

    void SetUp() override {
        auto backend = live_asr::default_backend();
        // The lambda holds its own reference to the script, and each engine it makes reads the
        // same deque, so a second load would go on from the next answer instead of starting over.
        backend.load = [script = script](const std::string&, const std::string&, bool) {
            return lib::Result<asr::EnginePtr>(std::make_unique<ScriptedEngine>(script));
        };
        live = live_asr::start(backend);
    }
    // ADeadEngineLosesThePhraseAtOnce has closed this queue before TearDown runs, so close() has
    // to tolerate a second call.
    void TearDown() override { live->requests->close(); }

    // `position` is the sample count on the side's clock at the phrase's end, not its start, at
    // 16000 samples a second. The sound itself is a constant 0.1, as the scripted engine ignores
    // it.
    bool transcribe(const std::string& side, std::size_t samples, std::uint64_t position, bool is_call = true) {
        return calls::live_transcribe_phrase(
                *live, phrases, nullptr, side, std::vector<float>(samples, 0.1f), position, [] {}, is_call);
    }
};

// Word times are all zero, so the phrase times the tests expect can come from nothing but the
// sample position and length.
Answer words(std::vector<std::string> texts) {
    std::vector<asr::Word> out;
    for (auto& t : texts) out.push_back({std::move(t), 0, 0});
    return out;
}

TEST_F(LivePhrases, APhraseIsPlacedOnItsSidesClockAndShown) {
    script->push_back(words({"добрый", "день"}));
    // The phrase ends at 48000 / 16000 = 3 s and lasts 16000 / 16000 = 1 s, so it starts at 2 s.
    // The event's "at" carries that start.
    ASSERT_TRUE(transcribe("them", 16000, 48000));
    ASSERT_EQ(phrases.size(), 1u);
    // The words are joined with a space and the first letter is raised, Cyrillic included.
    EXPECT_EQ(phrases[0].text, "Добрый день");
    EXPECT_EQ(phrases[0].side, "them");
    EXPECT_FLOAT_EQ(phrases[0].start, 2.0f);
    EXPECT_FLOAT_EQ(phrases[0].end, 3.0f);
    const auto lines = events.payloads("call:line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"side", "them"}, {"text", "Добрый день"}, {"at", 2.0}}));
    // A phrase longer than its side's position starts at 0.
    script->push_back(words({"да"}));
    // Here 8000 - 16000 would wrap around in unsigned arithmetic, so the start has to be held at
    // 0; the end stays 8000 / 16000 = 0.5 s.
    ASSERT_TRUE(transcribe("me", 16000, 8000));
    EXPECT_FLOAT_EQ(phrases[1].start, 0.0f);
    EXPECT_FLOAT_EQ(phrases[1].end, 0.5f);
}

// `kept` is the returned value and `stored` the phrases added, and they differ for blank text: the
// engine did answer, so the call succeeds without a retry, yet there is nothing to store or show.
// The no-break space counts as blank too. Each failed attempt logs one warning.
TEST_F(LivePhrases, OneRetryThenThePhraseIsLost) {
    const struct {
        const char* what;
        std::vector<Answer> answers;
        bool kept;
        std::size_t stored;
        std::size_t warnings;
    } cases[] = {
            {"first try", {words({"раз"})}, true, 1, 0},
            {"second try", {lib::fail("сбой"), words({"два"})}, true, 1, 1},
            {"both fail", {lib::fail("сбой"), lib::fail("опять")}, false, 0, 2},
            {"only spaces", {words({" ", "\u00a0"})}, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        phrases.clear();
        script->assign(c.answers.begin(), c.answers.end());
        // Events and log lines pile up over the cases while `phrases` is cleared, so both are
        // compared as differences from these starting counts.
        const auto before_lines = events.payloads("call:line").size();
        const auto before_warn = testsupport::log_entries_starting("WARN созвон: фраза не распозналась").size();
        EXPECT_EQ(transcribe("me", 8000, 8000), c.kept);
        EXPECT_EQ(phrases.size(), c.stored);
        EXPECT_EQ(events.payloads("call:line").size() - before_lines, c.stored);
        EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: фраза не распозналась").size() - before_warn,
                  c.warnings);
    }
    // Over all four cases just one phrase is lost for good, and its line gives the second
    // attempt's error, not the first one's.
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: фраза не распозналась даже повторно: опять").size(), 1u);

    // A screen recording's phrases say so.
    script->assign({lib::fail("сбой"), lib::fail("опять")});
    EXPECT_FALSE(transcribe("them", 8000, 8000, false));
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN запись экрана: фраза не распозналась, пробую ещё раз: сбой").size(),
            1u);
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN запись экрана: фраза не распозналась даже повторно: опять").size(),
            1u);
}

TEST_F(LivePhrases, ADeadEngineLosesThePhraseAtOnce) {
    // With the queue closed no answer can come, so the time limit below catches a call that sits
    // waiting for one.
    live->requests->close();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(transcribe("them", 8000, 8000));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(phrases.empty());
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN созвон: фраза не распозналась даже повторно: поток распознавания не отвечает")
                      .size(),
              1u);
}

TEST_F(LivePhrases, CallStateTellsTheLastPhraseAndTheCounts) {
    // With no phrases yet, the last text and side must come out as empty strings, because there is
    // no last element to read.
    calls::emit_call_state(0, phrases, 0, 0);
    phrases.push_back({"Привет", "me", 0, 1});
    phrases.push_back({"Здравствуйте", "them", 1, 2});
    // The third argument is the voice count and the fourth the video bytes, while "lines" is taken
    // from the size of `phrases`.
    calls::emit_call_state(75, phrases, 2, 4096);
    const auto states = events.payloads("call:state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], (nlohmann::json{{"elapsed_sec", 0},
                                         {"video_bytes", 0},
                                         {"lines", 0},
                                         {"last", ""},
                                         {"last_side", ""},
                                         {"voices", 0}}));
    EXPECT_EQ(states[1], (nlohmann::json{{"elapsed_sec", 75},
                                         {"video_bytes", 4096},
                                         {"lines", 2},
                                         {"last", "Здравствуйте"},
                                         {"last_side", "them"},
                                         {"voices", 2}}));
}

}  // namespace
