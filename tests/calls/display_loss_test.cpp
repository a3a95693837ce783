// The display server dies while a call or a screen recording runs: the
// program logs the loss, stops and finishes the recording through its exit
// tasks and ends, so the next start has nothing to recover and the call's
// file holds all of its work tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>

#include "app/exit_tasks.h"
#include "app/setup.h"
#include "calls/calls.h"
#include "calls/child_recording.h"
#include "calls/recording_control.h"
#include "calls/recording_names.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/job_fixture.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "screenrec/wav_reader.h"
#include "support/app_states.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::SoundServer;

// "call", or "screen" for a recording of the screen with its sound.
constexpr const char* kLossChildVariable = "VELMORA_DISPLAY_LOSS_CHILD";
constexpr const char* kLossVideosVariable = "VELMORA_DISPLAY_LOSS_VIDEOS";

// The child: the toolkit on the test's display with the program's exit path
// for a lost display, a recording, and the event loop until the end.
TEST(DisplayLossChild, RecordsUntilTheDisplayGoes) {
    const char* kind = std::getenv(kLossChildVariable);
    if (!kind) GTEST_SKIP() << "runs only as the display-loss test's child";
    std::signal(SIGPIPE, SIG_IGN);
    testsupport::reset_app_states();
    lib::states().get<dictation::Dictation>().live = live_asr::start();
    // The exit tasks wait in real time here, as in the program.
    testsupport::FakeApp app{testsupport::FakeApp::RealTime{}};
    ASSERT_TRUE(platform::gui_init());
    app::exit_when_display_lost(app);
    ASSERT_TRUE(calltest::start_child_recording(lib::states().get<calls::Calls>(), app, kind,
                                                std::getenv(kLossVideosVariable)));
    platform::gui_run();
    ADD_FAILURE() << "the event loop ended by itself";
}

class DisplayLoss : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
    }

    void lose_display_while_recording(const std::string& kind) {
        SoundServer server{env};
        ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", false); }));
        server.play(server.tone(300, 600, 0.4), SoundServer::kMicFeed, "speaker");
        server.play(server.tone(700, 600, 0.3), SoundServer::kOutput, "zoom");
        testsupport::XDisplay display{env};
        env.set_env(kLossChildVariable, kind);
        const fs::path videos = env.root() / "Видео";
        fs::create_directories(videos);
        env.set_env(kLossVideosVariable, videos.string());

        platform::ChildSpec launch;
        launch.program = *platform::executable_path();
        launch.args = {"--gtest_filter=DisplayLossChild.RecordsUntilTheDisplayGoes"};
        auto child = platform::spawn_child(launch);
        ASSERT_TRUE(child) << child.error();
        std::optional<nlohmann::json> entry;
        const auto until = std::chrono::steady_clock::now() + 45s;
        while (!(entry = jobtest::in_progress_entry()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        if (!entry) platform::kill_child(child->pid);
        ASSERT_TRUE(entry) << "the child never started recording";
        const fs::path file = (*entry)["file"].get<std::string>();
        std::mt19937 random(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(4000, 7000)(random)));
        display.kill_server();

        // Bounded by the exit tasks' own limits, far beyond what a short call needs.
        std::optional<platform::ExitStatus> ended;
        const auto give_up = std::chrono::steady_clock::now() + app::kDisplayLossExitTime;
        while (!ended && std::chrono::steady_clock::now() < give_up) {
            auto reaped = platform::try_wait_child(child->pid);
            ASSERT_TRUE(reaped) << reaped.error();
            ended = *reaped;
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        if (!ended) platform::kill_child(child->pid);
        ASSERT_TRUE(ended) << "the program outlived its display";
        EXPECT_TRUE(ended->success()) << platform::describe(*ended);
        EXPECT_EQ(testsupport::log_entries_starting("WARN выход: связь с дисплеем потеряна").size(), 1u);
        const auto lines = testsupport::log_entries();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO выход"), 1);
        EXPECT_EQ(testsupport::log_entries_starting("INFO выход: останавливаю запись созвона").size(), 1u);

        // The next start: nothing to recover.
        const auto left = app::interrupted_entries(history::list_entries());
        EXPECT_TRUE(left.in_progress.empty() && left.video_pending.empty())
                << testing::PrintToString(history::list_entries());
        // The call's file is whole: its header counts every sample it holds,
        // at least 3 s of them, and its work tracks are gone into it.
        const auto counted = screenrec::wav_sample_count(file);
        ASSERT_TRUE(counted) << file;
        EXPECT_EQ(counted, screenrec::wav_sample_count(file, screenrec::WavLength::OnDisk));
        EXPECT_GE(*counted, 3u * 16000u);
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "sys")));
    }
};

TEST_F(DisplayLoss, ACallIsSavedWhole) { lose_display_while_recording("call"); }

TEST_F(DisplayLoss, AScreenRecordingIsSettled) { lose_display_while_recording("screen"); }

}  // namespace
