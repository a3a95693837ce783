// A recording killed with SIGKILL at a random point, and the next start's
// recovery: the call keeps its sound up to the last checkpoint, the entry is
// no longer in progress and names existing files only, and a long enough call
// is remembered and queued. Loops VELMORA_CRASH_LOOPS times (2 by default).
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
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/job_fixture.h"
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

// The child: records a call until it is killed.
TEST(CallCrashChild, RecordsUntilKilled) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the crash test's child";
    testsupport::reset_app_states();
    testsupport::FakeApp app;
    calls::Calls calls;
    ASSERT_TRUE(
            calls::start_call_recording(calls, app, "Zoom", "zoom", calls::CaptureTarget::audio(), true, std::nullopt));
    std::this_thread::sleep_for(120s);
}

std::optional<nlohmann::json> in_progress_entry() {
    for (const auto& e : history::list_entries())
        if (e.value("in_progress", false) == true) return e;
    return std::nullopt;
}

// The job of `file` waits in the queue or is held by the worker.
bool queued_for_transcription(const fs::path& file) {
    auto& st = lib::states().get<jobs::AppState>();
    {
        std::lock_guard lock(st.queue_lock);
        for (const auto& job : st.queue)
            if (job.path == file && job.action == "transcribe") return true;
    }
    std::lock_guard lock(st.current_job_lock);
    return st.current_job && st.current_job->key == file.string();
}

int loops() {
    const char* text = std::getenv("VELMORA_CRASH_LOOPS");
    return text ? std::max(1, std::atoi(text)) : 2;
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
        SCOPED_TRACE(testing::Message() << "run " << run << ", kill after " << kill_after.count() << " ms");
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
        std::this_thread::sleep_for(kill_after);
        const double recorded =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - recording_from).count();
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);

        const fs::path file = (*entry)["file"].get<std::string>();
        recovery::recover_recordings(app, {*entry}, {});

        const auto survived = history::wav_duration(file);
        ASSERT_TRUE(survived) << survived.error();
        // Checkpoints come every 5 s; the first one 5 s after the start.
        EXPECT_GE(*survived, recorded - 5.5);
        EXPECT_LE(*survived, recorded + 1.0);
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "sys")));
        EXPECT_FALSE(fs::exists(screenrec::mix_part_path(file)));
        EXPECT_FALSE(in_progress_entry());
        bool found = false;
        for (const auto& e : history::list_entries()) {
            if (e["key"] != file.string()) continue;
            found = true;
            EXPECT_EQ(e["interrupted"], true);
            EXPECT_TRUE(fs::is_regular_file(e["file"].get<std::string>()));
        }
        EXPECT_TRUE(found);
        bool remembered = false;
        for (const auto& r : calls::recent_recordings()) remembered = remembered || r.path == file;
        EXPECT_EQ(remembered, *survived >= 3.0f);
        EXPECT_EQ(queued_for_transcription(file), *survived >= 3.0f);
    }
}

}  // namespace
