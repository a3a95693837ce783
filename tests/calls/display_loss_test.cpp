// The program ends through its exit tasks however it is asked to: the
// display server dies while a call or a screen recording runs (the loss is
// logged, the recording stopped and finished, so the next start has nothing
// to recover and the call's file holds all of its work tracks), or the tray's
// "Выход" comes while a call with the screen's picture, a microphone chain
// whose plug-in never returns from a block and an export all run (the exit
// stays within the exit tasks' bounds and nothing it started outlives it).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "app/exit_tasks.h"
#include "app/hooks.h"
#include "app/setup.h"
#include "app/tray.h"
#include "calls/calls.h"
#include "calls/child_recording.h"
#include "calls/recording_control.h"
#include "calls/recording_names.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/job_fixture.h"
#include "lib/app_hooks.h"
#include "lib/exit_flags.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "live_filters/live_chain.h"
#include "logs/log.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "screenrec/wav_reader.h"
#include "support/app_states.h"
#include "support/export_job.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/plugin_tree.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "support/x_display.h"
#include "test_paths.h"
#include "video_edit/defaults.h"
#include "video_export/intake.h"
#include "video_export/queue.h"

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
    calltest::reset_child_states();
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
        testsupport::XDisplay display{env};
        calltest::set_up_child(env, server, kLossChildVariable, kind, kLossVideosVariable);

        auto child = calltest::spawn_child_test("DisplayLossChild.RecordsUntilTheDisplayGoes");
        ASSERT_TRUE(child) << child.error();
        const auto entry = calltest::wait_child_recording();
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
        // The line names what is recorded: a call or a screen recording.
        const std::string stopping =
                kind == "call" ? "INFO выход: останавливаю запись созвона" : "INFO выход: останавливаю запись экрана";
        EXPECT_EQ(testsupport::log_entries_starting(stopping).size(), 1u) << testsupport::log_text();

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

constexpr const char* kExitVideosVariable = "VELMORA_EXIT_BOUND_VIDEOS";
constexpr const char* kExitSourceVariable = "VELMORA_EXIT_BOUND_SOURCE";

// The shell's side of an exit for the child: a request is handled on the
// loop's thread by the program's run-event callback, and the process ends as
// the shell ends it.
class ShellExitLoop {
public:
    explicit ShellExitLoop(testsupport::FakeApp& app) : app_(app) {
        app.ends_process = true;
        app.on_exit_request = [this](int code) {
            std::lock_guard lock(requests_lock_);
            requests_.push_back(code);
            requested_.notify_all();
        };
    }
    // Exit requests until one is let through, which ends the process.
    void run() {
        for (;;) {
            int code = 0;
            {
                std::unique_lock lock(requests_lock_);
                requested_.wait(lock, [&] { return !requests_.empty(); });
                code = requests_.front();
                requests_.pop_front();
            }
            lib::ExitRequest request{code};
            lib::app_hooks().on_exit_requested(app_, request);
            if (!request.prevented) lib::app_hooks().on_exit(app_);
        }
    }

private:
    testsupport::FakeApp& app_;
    std::mutex requests_lock_;
    std::condition_variable requested_;
    std::deque<int> requests_;
};

bool export_running() {
    const auto current = video_export::export_status()["current"];
    return current.is_object() && current.value("state", "") != "";
}

// The child: the program's hooks, the recording, the export, then the tray's
// "Выход" and the run loop until the process ends.
TEST(ExitBoundChild, QuitsWhileEverythingRuns) {
    const char* videos = std::getenv(kExitVideosVariable);
    const char* source = std::getenv(kExitSourceVariable);
    if (!videos || !source) GTEST_SKIP() << "runs only as the exit-bound test's child";
    calltest::reset_child_states();
    // The program is the plug-in host the chain starts.
    platform::set_executable_path_for_tests(fs::path(VELMORA_EXE));
    // The hung stage is still awaited at the quit however late the first
    // picture comes on a busy machine: the chain is not given up at its start.
    live_filters::set_chain_start_limit_for_tests(10min);
    app::install_hooks();
    testsupport::FakeApp app{testsupport::FakeApp::RealTime{}};
    ShellExitLoop loop(app);
    // The chain starts within the call's start, so no later than this.
    const auto chain_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(calltest::start_child_recording(lib::states().get<calls::Calls>(), app, "call_screen", videos));
    auto services = testsupport::test_services(source);
    services.run.busy = video_export::program_services().run.busy;
    ASSERT_TRUE(video_export::start_job(testsupport::plain_job("k", "mp4", 30, 640, 360, 60000), services));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!export_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(export_running());
    // The quit comes while the call's picture is being recorded: on a busy
    // machine its first frame may take seconds.
    while (testsupport::log_entries_starting("INFO запись экрана: видео ").empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const auto picture = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(std::clamp(chain_started + 12s, picture + 1s, picture + 4s));
    logs::info("тест: выход из трея");
    tray::on_menu_event(app, "quit");
    loop.run();
}

// Processes whose command line names `word`, wherever they are.
std::vector<std::string> processes_naming(const std::string& word) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (args.find(word) != std::string::npos) found.push_back(e.path().filename().string() + ": " + args);
    }
    return found;
}

class ExitBound : public testsupport::TempEnvTest {
protected:
    testsupport::XDisplay display{env};
    SoundServer server{env};
    testsupport::PluginTree plugins{env};
};

TEST_F(ExitBound, QuitWithAHungPluginAnExportAndACallEndsWithinTheExitTasksBounds) {
    const fs::path videos = env.root() / "Видео", out = env.root() / "out", source = env.root() / "rec" / "long.mp4";
    fs::create_directories(videos);
    fs::create_directories(out);
    testsupport::make_recording(source, 60, 640, 360, 30, 1);
    ASSERT_TRUE(config::update([&](config::Config& c) {
        config::set_path(c, "sounds.enabled", false);
        config::set_path(c, "audio.live_filters", 1);
        config::set_path(c, "video.export_dir", out.string());
    }));
    const auto hung = plugins.add_test_plugin(plugins.vst2_dir(), "hang_process.so");
    const auto chain = nlohmann::json::array({{{"id", "h"},
                                               {"type", "vst3"},
                                               {"path", hung.string()},
                                               {"cid", testsupport::kTestPluginCid},
                                               {"name", "Зависший"}}});
    testsupport::write_text(video_defaults::defaults_dir() / "defaults.json",
                            nlohmann::json{{"sound", {{"filters", {{"mic", chain}}}}}}.dump());
    server.play(server.tone(300, 120, 0.4), SoundServer::kMicFeed, "speaker");
    server.play(server.tone(700, 120, 0.3), SoundServer::kOutput, "zoom");
    env.set_env(kExitVideosVariable, videos.string());
    env.set_env(kExitSourceVariable, source.string());

    platform::ChildSpec launch;
    // This test program, not the program the plug-in tree names as the host.
    launch.program = fs::read_symlink("/proc/self/exe");
    launch.args = {"--gtest_filter=ExitBoundChild.QuitsWhileEverythingRuns"};
    auto child = platform::spawn_child(launch);
    ASSERT_TRUE(child) << child.error();
    // Seconds to start everything; from the quit on, the exit tasks' bounds
    // and a little for the process's end.
    using Clock = std::chrono::steady_clock;
    const auto start_limit = Clock::now() + 90s;
    std::optional<Clock::time_point> asked;
    std::optional<platform::ExitStatus> ended;
    while (!ended) {
        const auto now = Clock::now();
        if (!asked && !testsupport::log_entries_starting("INFO тест: выход из трея").empty()) asked = now;
        if (asked ? now > *asked + app::kExitTasksTime + 5s : now > start_limit) break;
        auto reaped = platform::try_wait_child(child->pid);
        ASSERT_TRUE(reaped) << reaped.error();
        ended = *reaped;
        if (!ended) std::this_thread::sleep_for(50ms);
    }
    if (!ended) platform::kill_child(child->pid);
    ASSERT_TRUE(asked) << "the child never asked to quit:\n" << testing::PrintToString(testsupport::log_entries());
    ASSERT_TRUE(ended) << "the program outlived the bounds of its exit tasks";
    EXPECT_TRUE(ended->success()) << platform::describe(*ended);
    const auto lines = testsupport::log_entries();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO выход"), 1);
    EXPECT_EQ(testsupport::log_entries_starting("INFO выход: прерываю выгрузку ролика").size(), 1u);
    EXPECT_EQ(testsupport::log_entries_starting("INFO выход: останавливаю запись созвона").size(), 1u);
    EXPECT_TRUE(testsupport::log_entries_starting("WARN созвон: запись не успела сохраниться").empty());
    // The hung stage was given up once its tail time ran out.
    EXPECT_EQ(testsupport::log_entries_starting("WARN живые фильтры: цепочка не дописала хвост").size(), 1u)
            << testing::PrintToString(testsupport::log_entries_starting("WARN живые фильтры"));

    // The call is settled: nothing to recover, its clip made.
    const auto left = app::interrupted_entries(history::list_entries());
    EXPECT_TRUE(left.in_progress.empty() && left.video_pending.empty())
            << testing::PrintToString(history::list_entries());
    const auto entries = history::list_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries.front().contains("video") && entries.front()["video"].is_string()) << entries.front().dump();
    // Nothing the program started runs on: no plug-in host, no export render.
    EXPECT_TRUE(processes_naming(hung.string()).empty()) << testing::PrintToString(processes_naming(hung.string()));
    EXPECT_TRUE(processes_naming(source.string()).empty()) << testing::PrintToString(processes_naming(source.string()));
}

}  // namespace
