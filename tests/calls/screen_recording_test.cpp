// Screen recordings end to end: a region on a private X display with the
// lavfi camera and the test sound server, through a pause to the finished
// MP4 with its tracks, camera and side files; and a disk that runs full.
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <thread>

#include "calls/recording_control.h"
#include "campreview/bubble.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "ffmpeg/probe.h"
#include "history/history.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "record_files/record_files.h"
#include "record_files/tracks.h"
#include "regionframe/state.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/encoders.h"
#include "screenrec/session_start.h"
#include "screenrec/windows/child_wait.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "support/x_display.h"
#include "video_edit/defaults.h"
#include "video_export/destination.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::SoundServer;

// Seconds of each stream of a media file, video first.
std::vector<double> stream_seconds(const fs::path& file) {
    const auto ran = screenrec::run_capture_output(
            "/usr/bin/ffprobe",
            {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", file.string()}, 30s);
    std::vector<double> out;
    if (!ran) return out;
    std::istringstream lines(ran->out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma != std::string::npos) out.push_back(std::stod(line.substr(comma + 1)));
    }
    return out;
}

class ScreenRecording : public testsupport::TempEnvTest {
protected:
    testsupport::XDisplay display{env};
    SoundServer server{env};
    testsupport::FakeApp app;
    calls::Calls calls;

    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        testsupport::reset_app_states();
        // The program's live engine; without a model its phrases are lost at once.
        lib::states().get<dictation::Dictation>().live = live_asr::start();
        screenrec::forget_encoders();
        ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", false); }));
        screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{
                {{"Тестовая камера", "lavfi:testsrc2"}},
                {{screenrec::camera::Mode::Kind::PixelFormat, "rgb24", "30", 30, 30, 640, 480}}});
        fs::create_directories(videos());
    }
    void TearDown() override {
        lib::states().get<dictation::Dictation>().live->requests->close();
        screenrec::camera::set_devices_for_tests(std::nullopt);
        screenrec::set_free_space_for_tests({});
        screenrec::forget_encoders();
    }
    fs::path videos() const { return env.root() / "Видео"; }

    nlohmann::json options(bool camera) const {
        return {{"dir", videos().string()},
                {"camera_device", camera ? nlohmann::json("Тестовая камера") : nlohmann::json(nullptr)},
                {"quality", "low"},
                {"video", true},
                {"mic", true},
                {"system_audio", true}};
    }
    fs::path active_path() {
        std::lock_guard lock(calls.active_lock);
        return calls.active ? calls.active->path : fs::path();
    }
    bool wait_finished(std::chrono::seconds limit = 120s) {
        std::shared_ptr<std::atomic<bool>> flag;
        {
            std::lock_guard lock(calls.finishing_lock);
            flag = calls.finishing;
        }
        const auto until = std::chrono::steady_clock::now() + limit;
        while (flag && !flag->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        return flag && flag->load();
    }
    std::vector<fs::path> work_files_left(const fs::path& recording) const {
        std::vector<fs::path> left;
        const std::string stem = recording.stem().string();
        for (const auto& e : fs::directory_iterator(recording.parent_path())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(stem + ".video") || name.starts_with(stem + ".camera") ||
                name.find("48.") != std::string::npos)
                left.push_back(e.path());
        }
        return left;
    }
};

TEST_F(ScreenRecording, RegionWithCameraAndPauseEndsAsOneJoinedVideo) {
    testsupport::EventRecorder events;
    server.play(server.tone(440, 40, 0.3), SoundServer::kOutput, "player");
    server.play(server.tone(660, 40, 0.3), SoundServer::kMicFeed, "speaker");
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(101, 77, 400, 300),
                                            false, options(true)));
    const auto path = active_path();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::set_paused(calls, app, true));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(calls::set_paused(calls, app, false));
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << testing::PrintToString(testsupport::log_entries());

    EXPECT_EQ(events.payloads("call:started").at(0)["video"], true);
    const auto saved = events.payloads("call:saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["video"], true);
    const auto entry = history::list_entries().at(0);
    EXPECT_EQ(entry["video_mode"], "region");
    EXPECT_FALSE(entry.contains("video_pending"));
    EXPECT_FALSE(entry.contains("video_planned"));
    ASSERT_TRUE(entry["video"].is_string()) << entry.dump();
    const fs::path video = entry["video"].get<std::string>();
    EXPECT_EQ(video.parent_path(), videos());
    ASSERT_EQ(entry["video_segments"].size(), 2u) << entry.dump();
    EXPECT_EQ(entry["camera_device"], "Тестовая камера");

    const auto probed = ffmpeg::probe_streams(video);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->width, 400u);
    EXPECT_EQ(probed->height, 300u);
    // The mix, then the computer's sound and the microphone apart.
    EXPECT_EQ(probed->audio_channels.size(), 3u);
    const auto seconds = stream_seconds(video);
    ASSERT_EQ(seconds.size(), 4u);
    // At most the 8 s around the pause (the first frame comes a moment after
    // the start), and every track ends with the picture.
    EXPECT_GT(seconds[0], 3.0);
    EXPECT_LT(seconds[0], 8.5);
    for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_NEAR(seconds[i], seconds[0], 1.0 / 30 + 0.025) << i;

    const auto [camera, description] = record_files::camera_paths(video);
    EXPECT_TRUE(fs::exists(camera));
    const auto side = nlohmann::json::parse(testsupport::read_text(description));
    EXPECT_EQ(side["w"], 640);
    EXPECT_EQ(side["h"], 480);
    EXPECT_EQ(side["device"], "Тестовая камера");
    const auto camera_probe = ffmpeg::probe_streams(camera);
    ASSERT_TRUE(camera_probe) << camera_probe.error();
    EXPECT_GT(camera_probe->duration_ms, 2000u);
    EXPECT_LT(camera_probe->duration_ms, 8500u);
    const auto [sys_track, mic_track] = record_files::audio_track_paths(video);
    EXPECT_TRUE(fs::exists(sys_track));
    EXPECT_TRUE(fs::exists(mic_track));
    EXPECT_TRUE(work_files_left(path).empty());
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: ролик собран (").size(), 1u);
}

TEST_F(ScreenRecording, DiskFullStopsAndKeepsWhatWasRecorded) {
    testsupport::EventRecorder events;
    // The data folder's volume has less than the 2 GB kept in reserve.
    const fs::path recordings = env.data_dir() / "Созвоны";
    screenrec::set_free_space_for_tests([recordings](const fs::path& folder) -> std::optional<std::uint64_t> {
        if (folder == recordings) return 1'999'999'999;
        return 50'000'000'000;
    });
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Экран", "", screenrec::monitor_recording(0), false,
                                            options(false)));
    const auto path = active_path();
    // Nobody stops it: the first disk check (5 s) does.
    ASSERT_TRUE(wait_finished(60s));
    const auto warnings = events.payloads("call:warning");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back()["kind"], "disk_full");
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: место кончилось (App) — останавливаю").size(), 1u);
    const auto entry = history::list_entries().at(0);
    ASSERT_TRUE(entry["video"].is_string()) << entry.dump();
    const auto seconds = stream_seconds(entry["video"].get<std::string>());
    ASSERT_EQ(seconds.size(), 4u);
    EXPECT_GT(seconds[0], 3.0);
    for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_NEAR(seconds[i], seconds[0], 1.0 / 30 + 0.025) << i;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(work_files_left(path).empty());
}

}  // namespace

namespace {

// A region with the camera and the microphone's live filters: the call pill
// beside the region and the camera bubble while it records, both gone with
// the region frame at the end; the filtered microphone's clean copy ends
// where the picture does.
TEST_F(ScreenRecording, RegionIndicatorsGoAtTheEndAndTheCleanMicrophoneEndsWithThePicture) {
    server.play(server.tone(660, 40, 0.3), SoundServer::kMicFeed, "speaker");
    fs::create_directories(video_defaults::defaults_dir());
    testsupport::write_text(video_defaults::defaults_dir() / "defaults.json",
                            R"({"sound":{"filters":{"mic":[{"id":"g","type":"gain","db":-6}]}}})");
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "audio.live_filters", 1); }));
    // As the screen recording's start leaves it for a region.
    regionframe::set_state(regionframe::RegionState{1, 101, 77, 400, 300});
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(101, 77, 400, 300),
                                            false, options(true)));
    // Collapsed for a region, 3 pixels below it and centred on it.
    const auto pill = app.window_bounds("call");
    ASSERT_TRUE(pill) << pill.error();
    EXPECT_EQ(*pill, (lib::ScreenRect{181, 380, 240, 56}));
    EXPECT_EQ(campreview::mode(), campreview::PreviewMode::Recording);
    EXPECT_TRUE(app.window_visible(campreview::kBubbleLabel).value_or(false));
    // The microphone's lead after the picture's start, while the row has it.
    nlohmann::json leads;
    for (int i = 0; i < 100 && !leads.is_object(); ++i, std::this_thread::sleep_for(100ms))
        leads = history::list_entries().at(0).value("video_lead_ms", nlohmann::json());
    ASSERT_TRUE(leads.is_object() && leads["mic"].is_number()) << history::list_entries().at(0).dump();
    const double lead = leads["mic"].get<double>() / 1000.0;
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << testing::PrintToString(testsupport::log_entries());

    EXPECT_FALSE(regionframe::region_state());
    EXPECT_EQ(campreview::mode(), campreview::PreviewMode::Off);
    EXPECT_FALSE(app.window_visible(campreview::kBubbleLabel).value_or(false));
    const auto entry = history::list_entries().at(0);
    ASSERT_TRUE(entry["video"].is_string()) << entry.dump();
    const fs::path video = entry["video"].get<std::string>();
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: живые фильтры микрофона — 1 шт.").size(), 1u);
    const auto picture = stream_seconds(video);
    const auto clean = stream_seconds(video_export::clean_mic_path(video));
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(clean.size(), 1u);
    // The clean copy begins when the microphone opened and ends at the stop
    // with the picture.
    EXPECT_NEAR(clean[0], picture[0] - lead, 0.06) << entry.dump();
}

}  // namespace
