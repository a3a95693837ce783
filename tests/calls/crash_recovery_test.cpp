// A recording killed with SIGKILL at a random point (while it captures, or
// after its stop: cleaning the microphone, mixing, saving), and the next
// start's recovery: the call keeps its sound up to the last checkpoint (all
// of it once the stop has written its tracks), the entry is no longer in
// progress and names existing files only, and a long enough call is
// remembered and queued. Loops VELMORA_CRASH_LOOPS times (4 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "calls/recent_recordings.h"
#include "calls/recording_control.h"
#include "calls/recording_names.h"
#include "calls/recovery.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/job_fixture.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "platform/process.h"
#include "screenrec/wav_mix.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::SoundServer;

constexpr const char* kChildVariable = "VELMORA_CRASH_CHILD";
// Milliseconds after which the child stops its recording; 0: never.
constexpr const char* kStopVariable = "VELMORA_CRASH_STOP_MS";

// The child: records a call, stops it when told to, and waits to be killed.
TEST(CallCrashChild, RecordsUntilKilled) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the crash test's child";
    testsupport::reset_app_states();
    // The program's live engine; without a model its phrases are lost at once.
    lib::states().get<dictation::Dictation>().live = live_asr::start();
    testsupport::FakeApp app;
    calls::Calls calls;
    ASSERT_TRUE(
            calls::start_call_recording(calls, app, "Zoom", "zoom", calls::CaptureTarget::audio(), true, std::nullopt));
    const char* stop_ms = std::getenv(kStopVariable);
    if (stop_ms && std::atoi(stop_ms) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(stop_ms)));
        calls::stop_call_recording(calls, app);
    }
    std::this_thread::sleep_for(120s);
}

std::optional<nlohmann::json> in_progress_entry() {
    for (const auto& e : history::list_entries())
        if (e.value("in_progress", false) == true) return e;
    return std::nullopt;
}

std::optional<nlohmann::json> entry_of(const fs::path& file) {
    for (const auto& e : history::list_entries())
        if (e["key"] == file.string()) return e;
    return std::nullopt;
}

int loops() {
    const char* text = std::getenv("VELMORA_CRASH_LOOPS");
    return text ? std::max(1, std::atoi(text)) : 4;
}

// Where a stopped recording is killed: as soon as one of its finishing files
// shows, or at a random instant of the finish.
enum class KillAt { Cleaning, Mixing, Anywhere };

// Waits (at most `limit`) until the finish reaches `at`; true when it did.
bool reached(KillAt at, const fs::path& file, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (at == KillAt::Cleaning && fs::exists(calls::track_wav_path(file, "mic.clean"))) return true;
        if (at == KillAt::Mixing && fs::exists(screenrec::mix_part_path(file))) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class CallCrash : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
    }
};

TEST_F(CallCrash, KilledRecordingIsRecoveredWithoutLoss) {
    SoundServer server{env};
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", false); }));
    server.play(server.tone(300, 600, 0.4), SoundServer::kMicFeed, "speaker");
    server.play(server.tone(700, 600, 0.3), SoundServer::kOutput, "zoom");
    env.set_env(kChildVariable, "1");
    std::mt19937 random(std::random_device{}());
    testsupport::FakeApp app;

    for (int run = 0; run < loops(); ++run) {
        const auto kill_after = std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 12000)(random));
        // Every other run is stopped at `kill_after` and killed while it finishes.
        const bool finishing = run % 2 == 1;
        const auto at = static_cast<KillAt>(std::uniform_int_distribution<int>(0, 2)(random));
        SCOPED_TRACE(testing::Message() << "run " << run << ", kill after " << kill_after.count() << " ms"
                                        << (finishing ? ", finishing, kill point " : "") << static_cast<int>(at));
        env.set_env(kStopVariable, std::to_string(finishing ? kill_after.count() : 0));
        platform::ChildSpec launch;
        launch.program = *platform::executable_path();
        launch.args = {"--gtest_filter=CallCrashChild.RecordsUntilKilled"};
        auto child = platform::spawn_child(launch);
        ASSERT_TRUE(child) << child.error();

        std::optional<nlohmann::json> entry;
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (!(entry = in_progress_entry()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(entry) << "the child never started recording";
        const auto recording_from = std::chrono::steady_clock::now();
        const fs::path file = (*entry)["file"].get<std::string>();
        std::this_thread::sleep_for(kill_after);
        const double recorded =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - recording_from).count();
        // Killed where the finish had written its tracks whole.
        bool tracks_whole = false;
        if (finishing && at != KillAt::Anywhere)
            tracks_whole = reached(at, file, 5s);
        else if (finishing)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);

        if (auto left = entry_of(file); left && left->value("in_progress", false) == true)
            recovery::recover_recordings(app, {*left}, {});

        const auto survived = history::wav_duration(file);
        ASSERT_TRUE(survived) << survived.error();
        // Checkpoints come every 5 s; the first one 5 s after the start.
        EXPECT_GE(*survived, recorded - (tracks_whole ? 1.0 : 5.5));
        EXPECT_LE(*survived, recorded + 1.0);
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "sys")));
        EXPECT_FALSE(fs::exists(screenrec::mix_part_path(file)));
        EXPECT_FALSE(in_progress_entry());
        const auto after = entry_of(file);
        ASSERT_TRUE(after);
        EXPECT_TRUE(fs::is_regular_file((*after)["file"].get<std::string>()));
        // A finish the kill did not reach saved the call itself.
        if ((*after)["interrupted"] != true) {
            EXPECT_TRUE(finishing);
            continue;
        }
        bool remembered = false;
        for (const auto& r : calls::recent_recordings()) remembered = remembered || r.path == file;
        EXPECT_EQ(remembered, *survived >= 3.0f);
        EXPECT_EQ(jobtest::queued_for_transcription(file), *survived >= 3.0f);
    }
}

}  // namespace
