// The live recognition thread on the generated recogniser: one build per
// engine key, drops on idle time, on Unload and on failure, its speed figure,
// and the callers' limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "asr/load.h"
#include "asr/runtime_support.h"
#include "config/config.h"
#include "lib/threads.h"
#include "live_asr/live_engine.h"
#include "live_asr/recognize.h"
#include "support/asr_models.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/speech.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using testsupport::log_entries_starting;

// Failures the real engines cannot be made to show on demand.
class ScriptedEngine final : public asr::Engine {
public:
    enum class Act { Fail, Throw, Sleep };
    explicit ScriptedEngine(Act act) : act_(act) {}
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn&) override {
        if (act_ == Act::Throw) throw std::runtime_error("сломался");
        if (act_ == Act::Sleep) {
            std::this_thread::sleep_for(1500ms);
            return std::vector<asr::Word>{{"поздно", 0, 1}};
        }
        return lib::fail("модель не ответила");
    }

private:
    Act act_;
};

class LiveEngine : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        asrtest::use_build_runtime();
        testsupport::install_speech_model(env.root() / "app");
        speech = testsupport::espeak("Добрый день, коллеги.", "ru");
    }
    // A thread still ending when the test process exits would meet objects
    // already destroyed, and the sanitiser fails the process; a thread that
    // ended has let go of its queue. (The runtime's own pool threads carry the
    // thread's name on, so the name tells nothing.)
    void TearDown() override {
        for (auto& live : started) {
            live->requests->close();
            for (int i = 0; i < 500 && live->requests.use_count() > 1; ++i) std::this_thread::sleep_for(20ms);
            EXPECT_EQ(live->requests.use_count(), 1) << "the engine thread did not end";
        }
        testsupport::reset_speech_model();
    }

    // A thread whose loader counts its builds and can be told to fail.
    std::shared_ptr<live_asr::LiveAsr> start(lib::Clock& clock = lib::steady_clock()) {
        live_asr::Backend backend = live_asr::default_backend();
        backend.clock = &clock;
        backend.load = [this](const std::string& model, const std::string& language, bool gpu) {
            builds.push_back(gpu);
            if (gpu && refuse_gpu) return lib::Result<asr::EnginePtr>(lib::fail("DirectML нет"));
            if (scripted) return lib::Result<asr::EnginePtr>(std::make_unique<ScriptedEngine>(*scripted));
            return asr::load_engine(model, language, gpu);
        };
        started.push_back(live_asr::start(backend));
        return started.back();
    }

    std::vector<float> speech;
    // Outlives the engine threads, which TearDown waits out: a clock of the
    // test body would be gone while a thread still waits on it.
    testsupport::FakeClock fake_clock;
    std::vector<bool> builds;
    bool refuse_gpu = false;
    std::optional<ScriptedEngine::Act> scripted;
    std::vector<std::shared_ptr<live_asr::LiveAsr>> started;
};

TEST_F(LiveEngine, BuildsOncePerKeyAndAgainWhenTheLanguageChanges) {
    auto live = start();
    const auto first = live_asr::recognize_timed(*live, speech, 60s);
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(first->empty());
    EXPECT_EQ(first->front().text, "речь");
    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    EXPECT_EQ(builds.size(), 1u);
    EXPECT_EQ(live->loaded->read(), std::optional<std::string>("e2e/gigaam-tiny|ru|dml"));
    EXPECT_EQ(log_entries_starting("INFO диктовка: модель e2e/gigaam-tiny|ru|dml поднята за ").size(), 1u);
    EXPECT_GT(live->rtf->read(), 0.0f);

    ASSERT_TRUE(config::update([](config::Config& c) { c["language"] = "en"; }));
    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    EXPECT_EQ(builds.size(), 2u);
    EXPECT_EQ(live->loaded->read(), std::optional<std::string>("e2e/gigaam-tiny|en|dml"));
    EXPECT_FALSE(live->busy->load());
}

TEST_F(LiveEngine, ACpuChoiceBuildsOnTheCpuWithItsOwnKey) {
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "model.device", "cpu"); }));
    auto live = start();
    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    EXPECT_EQ(builds, std::vector<bool>{false});
    EXPECT_EQ(live->loaded->read(), std::optional<std::string>("e2e/gigaam-tiny|ru|cpu"));
}

TEST_F(LiveEngine, AFailedDirectMlBuildFallsBackToTheCpuUnderTheAskedKey) {
    refuse_gpu = true;
    auto live = start();
    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    EXPECT_EQ(builds, (std::vector<bool>{true, false}));
    EXPECT_EQ(log_entries_starting("WARN диктовка: DirectML не поднял модель, беру CPU: DirectML нет").size(), 1u);
    EXPECT_EQ(live->loaded->read(), std::optional<std::string>("e2e/gigaam-tiny|ru|dml"));
}

TEST_F(LiveEngine, IdleTimeAndUnloadDropTheEngine) {
    auto live = start(fake_clock);
    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    ASSERT_TRUE(live->loaded->read());
    // The thread takes its next deadline after the answer; let it.
    std::this_thread::sleep_for(500ms);
    fake_clock.advance(299s);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(live->loaded->read());
    fake_clock.advance(2s);
    for (int i = 0; i < 50 && live->loaded->read(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(live->loaded->read());
    EXPECT_EQ(log_entries_starting("INFO диктовка: модель выгружена по простою").size(), 1u);

    ASSERT_TRUE(live_asr::recognize_timed(*live, speech, 60s));
    EXPECT_EQ(builds.size(), 2u);
    live->unload();
    for (int i = 0; i < 50 && live->loaded->read(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(live->loaded->read());
    EXPECT_EQ(log_entries_starting("INFO диктовка: модель выгружена").size(), 2u);
    // Nothing loaded: neither the deadline nor another Unload logs a line.
    live->unload();
    fake_clock.advance(400s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log_entries_starting("INFO диктовка: модель выгружена").size(), 2u);
}

TEST_F(LiveEngine, IdleLimitFollowsTheSetting) {
    const struct {
        nlohmann::json settings;
        long long seconds;
    } cases[] = {{nlohmann::json::object(), 300},
                 {{{"dictation", {{"idle_unload_sec", 10}}}}, 30},
                 {{{"dictation", {{"idle_unload_sec", 7200}}}}, 3600},
                 {{{"dictation", {{"idle_unload_sec", 45.9}}}}, 45}};
    for (const auto& c : cases) EXPECT_EQ(live_asr::idle_limit(c.settings).count(), c.seconds) << c.settings;
}

TEST_F(LiveEngine, AFailingOrThrowingEngineIsAnsweredAndDroppedAndTheThreadGoesOn) {
    for (const auto act : {ScriptedEngine::Act::Fail, ScriptedEngine::Act::Throw}) {
        scripted = act;
        auto live = start();
        const auto answer = live_asr::recognize_timed(*live, speech, 10s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(),
                  act == ScriptedEngine::Act::Fail ? "модель не ответила" : "распознавание упало: сломался");
        EXPECT_FALSE(live->loaded->read());
        EXPECT_FALSE(live->busy->load());
        EXPECT_EQ(live->rtf->read(), 0.0f);
        scripted.reset();
        const auto next = live_asr::recognize_timed(*live, speech, 60s);
        ASSERT_TRUE(next) << next.error();
        EXPECT_TRUE(live->loaded->read());
    }
}

TEST_F(LiveEngine, ALateAnswerIsDroppedAndTheQueueGoesOn) {
    scripted = ScriptedEngine::Act::Sleep;
    auto live = start();
    const auto late = live_asr::recognize_timed(*live, speech, 1s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "распознавание не уложилось в 1 с");
    EXPECT_TRUE(live->busy->load());
    const auto next = live_asr::recognize_timed(*live, speech, 10s);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->front().text, "поздно");
}

TEST_F(LiveEngine, EmptyAudioAndAGoneThread) {
    auto live = start();
    const auto empty = live_asr::recognize_timed(*live, {}, 1s);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(builds.empty());
    live->requests->close();
    std::this_thread::sleep_for(200ms);
    const auto gone = live_asr::recognize_timed(*live, speech, 1s);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "поток распознавания не отвечает");
}

TEST_F(LiveEngine, CallLinesWaitInStepsRunningTheWaitStep) {
    scripted = ScriptedEngine::Act::Sleep;
    auto live = start();
    // 1.5 s in waits of 50 ms: no step comes sooner than a wait after the
    // last, the shortest waits are that short, and the steps follow each other
    // to the answer. A busy machine wakes some waits late, so the count
    // allows for the longest wait seen.
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> steps;
    const auto began = Clock::now();
    const auto answer = asr_worker::recognize_with_timeout(*live, speech, [&] { steps.push_back(Clock::now()); });
    const auto answered = Clock::now();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_FALSE(steps.empty());
    std::vector<Clock::duration> waits{steps.front() - began};
    for (std::size_t i = 1; i < steps.size(); ++i) waits.push_back(steps[i] - steps[i - 1]);
    const auto [shortest, longest] = std::minmax_element(waits.begin(), waits.end());
    EXPECT_GE(*shortest, 49ms);
    EXPECT_LE(*shortest, 200ms);
    EXPECT_LE(*longest, 750ms);
    EXPECT_LE(answered - steps.back(), *longest + 50ms);
    EXPECT_GE(steps.size() + 1, static_cast<std::size_t>((answered - began) / *longest))
            << "longest wait " << (*longest / 1ms) << " ms";
    EXPECT_GE(answered - began, 1450ms);
}

TEST(LiveRtf, MovingAverage) {
    EXPECT_FLOAT_EQ(live_asr::next_rtf(0.0f, 0.4f), 0.4f);
    EXPECT_FLOAT_EQ(live_asr::next_rtf(0.4f, 0.2f), 0.34f);
}

}  // namespace
