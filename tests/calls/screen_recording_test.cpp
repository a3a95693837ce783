// Screen recordings end to end on a private X display with the test sound
// server: a region with the lavfi camera through a pause, a whole monitor and
// a window, a capture killed again and again, and a disk that runs full; each
// ends as the finished MP4 with its tracks.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio_in/capture_loop.h"
#include "audio_in/heard.h"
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
#include "regionframe/follow.h"
#include "overlay/call_pill.h"
#include "regionframe/state.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/encoders.h"
#include "screenrec/outputs.h"
#include "screenrec/session_start.h"
#include "screenrec/windows/child_wait.h"
#include "support/app_states.h"
#include "support/cpu_load.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "support/x_display.h"
#include "video_edit/defaults.h"
#include "video_export/destination.h"

#include "test_paths.h"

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

using testsupport::log_text;

constexpr double kFrame = 1.0 / 30 + 0.025;

// Every sound track of the joined file ends with its picture.
void expect_tracks_end_with_picture(const std::vector<double>& seconds) {
    for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_NEAR(seconds[i], seconds[0], kFrame) << i;
}

// The argument lists of this process's x11grab children, NUL-separated: the
// capture of the running segment.
std::vector<std::string> capture_commands() {
    std::vector<std::string> found;
    for (const auto pid : testsupport::children_named("ffmpeg")) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (args.find("x11grab") != std::string::npos) found.push_back(std::move(args));
    }
    return found;
}

std::vector<std::uint32_t> capture_processes() {
    std::vector<std::uint32_t> found;
    for (const auto pid : testsupport::children_named("ffmpeg")) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (args.find("x11grab") != std::string::npos) found.push_back(pid);
    }
    return found;
}

class ScreenRecording : public testsupport::TempEnvTest {
protected:
    testsupport::XDisplay display{env};
    SoundServer server{env};
    testsupport::FakeApp app;
    // The program's own recording state, the one the region frame reaches.
    calls::Calls& calls = program_calls();

    static calls::Calls& program_calls() {
        testsupport::reset_app_states();
        return lib::states().get<calls::Calls>();
    }

    void SetUp() override {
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

    nlohmann::json options(bool camera, const std::string& quality = "low") const {
        return {{"dir", videos().string()},
                {"camera_device", camera ? nlohmann::json("Тестовая камера") : nlohmann::json(nullptr)},
                {"quality", quality},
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
    void play_both_sides() {
        server.play(server.tone(440, 40, 0.3), SoundServer::kOutput, "player");
        server.play(server.tone(660, 40, 0.3), SoundServer::kMicFeed, "speaker");
    }
    // A 960×720 region at the medium quality, both sides playing, once its
    // picture has begun: the capture's process.
    void start_filmed_region(pid_t& capture) {
        testsupport::EventRecorder events;
        play_both_sides();
        ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(0, 0, 960, 720),
                                                false, options(false, "medium")));
        ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
        const auto captures = capture_processes();
        ASSERT_EQ(captures.size(), 1u);
        capture = static_cast<pid_t>(captures[0]);
    }
    // The finished video of the newest history row: in the videos folder, of
    // this picture size, with the mix and both tracks apart, no work file
    // left beside the recording; the seconds of its streams, video first.
    void expect_joined(const fs::path& recording, std::uint32_t w, std::uint32_t h, std::vector<double>& seconds) {
        const auto entry = history::list_entries().at(0);
        EXPECT_FALSE(entry.contains("video_pending"));
        EXPECT_FALSE(entry.contains("video_planned"));
        ASSERT_TRUE(entry.contains("video") && entry["video"].is_string()) << entry.dump() << log_text();
        const fs::path video = entry["video"].get<std::string>();
        EXPECT_EQ(video.parent_path(), videos());
        const auto probed = ffmpeg::probe_streams(video);
        ASSERT_TRUE(probed) << probed.error();
        EXPECT_EQ(probed->width, w);
        EXPECT_EQ(probed->height, h);
        // The mix, then the computer's sound and the microphone apart.
        EXPECT_EQ(probed->audio_channels.size(), 3u);
        seconds = stream_seconds(video);
        ASSERT_EQ(seconds.size(), 4u);
        const auto [sys_track, mic_track] = record_files::audio_track_paths(video);
        EXPECT_TRUE(fs::exists(sys_track));
        EXPECT_TRUE(fs::exists(mic_track));
        EXPECT_TRUE(fs::exists(recording));
        EXPECT_TRUE(work_files_left(recording).empty());
    }
};

// Run on PulseAudio and on PipeWire's pulse server alike.
using ScreenRecordingOnServers = testsupport::OnBothSoundServers<ScreenRecording>;

TEST_F(ScreenRecording, RegionWithCameraAndPauseEndsAsOneJoinedVideo) {
    testsupport::EventRecorder events;
    play_both_sides();
    using Clock = std::chrono::steady_clock;
    const auto seconds_of = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
    // Each segment films 4 s from its first frame, which a busy machine may
    // bring seconds after its start.
    const auto starting = Clock::now();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(101, 77, 400, 300),
                                            false, options(true)));
    const auto path = active_path();
    ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::set_paused(calls, app, true));
    const auto paused = Clock::now();
    std::this_thread::sleep_for(1500ms);
    const auto resuming = Clock::now();
    ASSERT_TRUE(calls::set_paused(calls, app, false));
    ASSERT_TRUE(events.wait_for("call:video", 2, 30s)) << log_text();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    const auto stopped = Clock::now();
    ASSERT_TRUE(wait_finished()) << log_text();

    EXPECT_EQ(events.payloads("call:started").at(0)["video"], true);
    const auto saved = events.payloads("call:saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["video"], true);
    std::vector<double> seconds;
    ASSERT_NO_FATAL_FAILURE(expect_joined(path, 400, 300, seconds));
    const auto entry = history::list_entries().at(0);
    EXPECT_EQ(entry["video_mode"], "region");
    ASSERT_EQ(entry["video_segments"].size(), 2u) << entry.dump() << log_text();
    EXPECT_EQ(entry["camera_device"], "Тестовая камера");
    // At most the time around the pause.
    const double filmed_at_most = seconds_of(paused - starting) + seconds_of(stopped - resuming) + 0.1;
    EXPECT_GT(seconds[0], 3.0);
    EXPECT_LT(seconds[0], filmed_at_most);
    expect_tracks_end_with_picture(seconds);

    const fs::path video = entry["video"].get<std::string>();
    const auto [camera, description] = record_files::camera_paths(video);
    EXPECT_TRUE(fs::exists(camera));
    const auto side = nlohmann::json::parse(testsupport::read_text(description));
    EXPECT_EQ(side["w"], 640);
    EXPECT_EQ(side["h"], 480);
    EXPECT_EQ(side["device"], "Тестовая камера");
    const auto camera_probe = ffmpeg::probe_streams(camera);
    ASSERT_TRUE(camera_probe) << camera_probe.error();
    EXPECT_GT(camera_probe->duration_ms, 2000u);
    EXPECT_LT(camera_probe->duration_ms / 1000.0, filmed_at_most);
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: ролик собран (").size(), 1u);
}

// A whole monitor (the right one of two) and another program's window, each
// at a preset that keeps its size.
struct TargetCase {
    enum class Kind { Monitor, Window } kind;
    const char* mode;  // the history row's "video_mode"
    std::uint32_t w, h;
    const char* capture_log;  // the capture's own line, naming what it takes
};

class ScreenRecordingTargets : public ScreenRecording, public testing::WithParamInterface<TargetCase> {
protected:
    calls::CaptureTarget target() {
        if (GetParam().kind == TargetCase::Kind::Window) {
            const auto window = display.open_window("Записываемое окно");
            return screenrec::window_recording(static_cast<std::uint32_t>(window.pid), window.id);
        }
        display.split_in_two();
        for (const auto& output : screenrec::dxgi_outputs())
            if (output.x == 960) return screenrec::monitor_recording(output.index);
        ADD_FAILURE() << "no monitor at x 960";
        return screenrec::monitor_recording(0);
    }
};

TEST_P(ScreenRecordingTargets, EndsAsAJoinedVideoOfTheTargetsSize) {
    testsupport::EventRecorder events;
    play_both_sides();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Запись", "", target(), false, options(false, "medium")));
    const auto started = std::chrono::steady_clock::now();
    const auto path = active_path();
    ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    const std::chrono::duration<double> recorded = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(wait_finished()) << log_text();

    ASSERT_EQ(events.payloads("call:saved").size(), 1u);
    std::vector<double> seconds;
    ASSERT_NO_FATAL_FAILURE(expect_joined(path, GetParam().w, GetParam().h, seconds));
    EXPECT_EQ(history::list_entries().at(0)["video_mode"], GetParam().mode);
    if (GetParam().capture_log) {
        EXPECT_FALSE(testsupport::log_entries_starting(GetParam().capture_log).empty());
    }
    // From the first frame to the stop.
    EXPECT_GT(seconds[0], 2.9) << log_text();
    EXPECT_LT(seconds[0], recorded.count());
    expect_tracks_end_with_picture(seconds);
}

INSTANTIATE_TEST_SUITE_P(Targets, ScreenRecordingTargets,
                         testing::Values(TargetCase{TargetCase::Kind::Monitor, "screen", 960, 1080,
                                                    "INFO запись экрана: монитор 960×1080 (основной)"},
                                         // 401×301 inside, recorded with even sides.
                                         TargetCase{TargetCase::Kind::Window, "window", 400, 300, nullptr}),
                         [](const auto& info) { return std::string(info.param.mode); });

// A recording meant to have a picture that filmed none says so on its card,
// not that all went well.
TEST_F(ScreenRecording, ARecordingThatFilmedNothingSaysItsVideoIsMissing) {
    testsupport::EventRecorder events;
    play_both_sides();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "",
                                            screenrec::region_recording(5000, 5000, 400, 300), false, options(false)));
    std::this_thread::sleep_for(4s);
    if (!active_path().empty()) ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << log_text();
    EXPECT_TRUE(events.payloads("call:video").empty());
    ASSERT_EQ(events.payloads("call:saved").size(), 1u) << log_text();
    EXPECT_EQ(events.payloads("call:saved")[0]["video"], false);
}

// Three restarts of a killed capture, each a new segment; the fourth loss
// tells the user once and the recording goes on with its sound. The joined
// video keeps every segment at its place, the sound runs to the stop.
TEST_F(ScreenRecording, KilledCaptureRestartsThreeTimesThenGoesOnWithSound) {
    testsupport::EventRecorder events;
    play_both_sides();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(0, 0, 400, 300),
                                            false, options(false)));
    const auto path = active_path();
    for (std::size_t segment = 1; segment <= 4; ++segment) {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(events.wait_for("call:video", segment, 30s)) << log_text();
        // Past the first 2 s fragment: a killed capture keeps what it flushed.
        std::this_thread::sleep_for(3s);
        const auto captures = capture_processes();
        ASSERT_EQ(captures.size(), 1u);
        ASSERT_EQ(::kill(static_cast<pid_t>(captures[0]), SIGKILL), 0);
        if (segment < 4) {
            EXPECT_TRUE(events.payloads("call:warning").empty());
        }
    }
    ASSERT_TRUE(events.wait_for("call:warning", 1, 15s));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(capture_processes().empty());  // no fourth restart
    EXPECT_EQ(events.payloads("call:video").size(), 4u);
    EXPECT_FALSE(active_path().empty());
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << log_text();

    const auto warnings = events.payloads("call:warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              (nlohmann::json{{"kind", "video_lost"}, {"text", "Видео остановилось. Звук и текст пишутся дальше."}}));
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: видео остановилось (").size(), 3u);
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: видео остановилось: ").size(), 1u);
    ASSERT_EQ(events.payloads("call:saved").size(), 1u);
    EXPECT_EQ(events.payloads("call:saved")[0]["video"], true);

    std::vector<double> seconds;
    ASSERT_NO_FATAL_FAILURE(expect_joined(path, 400, 300, seconds));
    const auto segments = history::list_entries().at(0)["video_segments"];
    ASSERT_EQ(segments.size(), 4u) << segments.dump();
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i]["n"], i + 1);
        ASSERT_TRUE(segments[i]["video_ms"].is_number()) << segments.dump();
        EXPECT_GT(segments[i]["video_ms"].get<std::int64_t>(), 3000);
        // Each restart begins after the loss was noticed.
        if (i > 0) {
            EXPECT_GT(segments[i]["at_ms"].get<std::int64_t>(),
                      segments[i - 1]["at_ms"].get<std::int64_t>() + segments[i - 1]["video_ms"].get<std::int64_t>());
        }
    }
    // The last segment ends with its last fragment, before the loss was noticed.
    const double last_at = segments[3]["at_ms"].get<double>() / 1000;
    EXPECT_GT(seconds[0], last_at + 1.9) << segments.dump();
    EXPECT_LT(seconds[0], last_at + segments[3]["video_ms"].get<double>() / 1000 + kFrame);
    // The sound went on for the 3 s and more after the last loss.
    for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_GT(seconds[i], seconds[0] + 3.0) << i;
}

// A call program that plays to headphones while the speakers are the
// default output: the video's computer track hears the program's device as
// the call's other side does, not the speakers; the microphone track the
// microphone.
TEST_P(ScreenRecordingOnServers, VideoTracksHearTheCallProgramsOwnDevices) {
    testsupport::EventRecorder events;
    server.add_output("headphones", 2);
    server.play(server.tone(1000, 40, 0.3), "headphones", "roadcall");
    server.play(server.tone(440, 40, 0.3), SoundServer::kOutput, "music");
    server.play(server.tone(660, 40, 0.3), SoundServer::kMicFeed, "speaker");
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Созвон", "roadcall",
                                            screenrec::region_recording(0, 0, 400, 300), true, options(false)));
    ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << log_text();

    const auto entry = history::list_entries().at(0);
    ASSERT_TRUE(entry.contains("video") && entry["video"].is_string()) << entry.dump() << log_text();
    const fs::path video = entry["video"].get<std::string>();
    const auto middle = [](std::vector<float> sound) {
        const std::size_t skip = std::min<std::size_t>(sound.size(), 16000);
        return std::vector<float>(sound.begin() + static_cast<std::ptrdiff_t>(skip),
                                  sound.begin() + static_cast<std::ptrdiff_t>(std::min(sound.size(), skip + 32000)));
    };
    const auto far = middle(testsupport::decoded_sound(video, 1, 16000));
    const auto near = middle(testsupport::decoded_sound(video, 2, 16000));
    ASSERT_GT(far.size(), 16000u) << log_text();
    EXPECT_NEAR(audio_in_test::frequency_of(far, 16000), 1000.0, 10.0) << log_text();
    EXPECT_NEAR(audio_in_test::frequency_of(near, 16000), 660.0, 10.0) << log_text();
    // Both the 16 kHz side and the 48 kHz track took the program's output.
    std::size_t program_outputs = 0;
    for (const auto& line : testsupport::log_entries_starting("INFO захват (система): устройство «"))
        program_outputs += line.ends_with("» — то же, что у программы созвона");
    EXPECT_EQ(program_outputs, 2u) << log_text();
}

// A window recording's program that plays only once the recording runs is
// heard alone on the video's computer-sound track from when its stream came,
// up to the stop; another program playing all along is not in it. A program
// that never plays gives way after the bound to the whole computer's sound on
// the same track, with the pill's warning.
// Real time: the second case waits out the bound.
TEST_P(ScreenRecordingOnServers, WindowProgramIsOnItsTrackFromItsFirstSoundElseTheWholeComputerAfterTheBound) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](auto span) { return std::chrono::duration<double>(span).count(); };
    server.play(server.tone(1000, 60, 0.3), SoundServer::kOutput, "other-app");
    const auto tone = server.tone(440, 4, 0.3).string();
    for (const bool plays : {true, false}) {
        SCOPED_TRACE(plays ? "plays later" : "never plays");
        testsupport::EventRecorder events;
        const auto go = env.root() / (plays ? "play-now" : "never");
        // The window's own process plays later through a child of its own.
        const std::string script = "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; exec /usr/bin/pacat " +
                                   "--playback --latency-msec=100 --file-format=wav '" + tone + "'";
        const std::string title = plays ? "Окно с поздним звуком" : "Окно без звука";
        const auto window = display.open_program(
                {"/bin/sh", "-c", "(" + script + ") & exec " VELMORA_TEST_WINDOW " '" + title + "' 401 301"}, title);
        const auto starting = Clock::now();
        ASSERT_TRUE(calls::start_call_recording(
                calls, app, "Запись", "",
                screenrec::window_recording(static_cast<std::uint32_t>(window.pid), window.id), false, options(false)));
        ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
        std::this_thread::sleep_for(1s);
        std::optional<SoundServer::Came> came;
        if (plays) {
            const auto looked = Clock::now();
            const auto before = server.playing_streams();
            testsupport::write_text(go, "");
            came = server.wait_new_stream(before, looked, 5s);
            std::this_thread::sleep_for(2500ms);
        } else {
            std::this_thread::sleep_until(starting + audio_in::kProgramSoundBound + 3s);
        }
        const auto stopping = Clock::now();
        ASSERT_TRUE(calls::stop_call_recording(calls, app));
        const auto stopped = Clock::now();
        ASSERT_TRUE(wait_finished()) << log_text();
        ::kill(window.pid, SIGTERM);
        // The waiting child goes on to its short tone, which ends by itself.
        testsupport::write_text(go, "");

        const auto entry = history::list_entries().at(0);
        ASSERT_TRUE(entry.contains("video") && entry["video"].is_string()) << entry.dump() << log_text();
        const auto far = testsupport::decoded_sound(entry["video"].get<std::string>(), 1, 16000);
        std::vector<double> heard;
        for (std::size_t at = 0; at + 1600 <= far.size(); at += 1600)
            heard.push_back(audio_in_test::frequency_of({far.begin() + static_cast<std::ptrdiff_t>(at),
                                                         far.begin() + static_cast<std::ptrdiff_t>(at + 1600)},
                                                        16000));
        ASSERT_GT(heard.size(), 30u) << log_text();
        // The track ends at the stop: a sound began as long before its end as
        // it came before the stop.
        const double want = plays ? 440.0 : 1000.0;
        std::size_t onset = 0;
        while (onset < heard.size() && std::abs(heard[onset] - want) > 10.0) ++onset;
        ASSERT_LT(onset, heard.size()) << log_text();
        const double before_end = static_cast<double>(heard.size() - onset) / 10.0;
        for (std::size_t i = 0; i + 1 < onset; ++i) EXPECT_EQ(heard[i], 0.0) << i / 10.0 << " s";
        const auto warnings = events.payloads("call:warning");
        if (plays) {
            EXPECT_GE(before_end, seconds(stopping - came->by) - 0.3) << log_text();
            EXPECT_LE(before_end, seconds(stopped - came->from) + 0.3) << log_text();
            for (std::size_t i = 0; i < heard.size(); ++i)
                EXPECT_GT(std::abs(heard[i] - 1000.0), 10.0) << i / 10.0 << " s";
            EXPECT_TRUE(warnings.empty()) << log_text();
        } else {
            EXPECT_GE(before_end, 1.0) << log_text();
            EXPECT_LE(before_end, seconds(stopped - (starting + audio_in::kProgramSoundBound)) + 0.3) << log_text();
            for (std::size_t i = onset + 5; i < heard.size(); ++i)
                EXPECT_NEAR(heard[i], 1000.0, 10.0) << i / 10.0 << " s";
            ASSERT_EQ(warnings.size(), 1u) << log_text();
            EXPECT_EQ(warnings[0]["kind"], "audio_fallback");
            EXPECT_EQ(testsupport::log_entries_starting(
                              "WARN запись экрана: звук программы для ролика не открылся — пишу весь звук компьютера")
                              .size(),
                      1u);
        }
    }
}

// RMS level in dB of a sound.
double level_db(const std::vector<float>& sound) {
    double sum = 0;
    for (const float v : sound) sum += static_cast<double>(v) * v;
    return 10 * std::log10(std::max(sum / static_cast<double>(std::max<std::size_t>(1, sound.size())), 1e-12));
}

// The microphone's live chain from the recording defaults is what the
// finished video's microphone track holds, the clean copy beside it, and the
// entry tells of the chain.
TEST_F(ScreenRecording, LiveMicrophoneChainReachesTheFinishedVideoAndItsEntry) {
    testsupport::EventRecorder events;
    const auto chain = nlohmann::json::array({{{"id", "g"}, {"type", "gain"}, {"db", -12}}});
    testsupport::write_text(video_defaults::defaults_dir() / "defaults.json",
                            nlohmann::json{{"sound", {{"filters", {{"mic", chain}}}}}}.dump());
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "audio.live_filters", 1); }));
    play_both_sides();
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(0, 0, 400, 300),
                                            false, options(false)));
    ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << log_text();

    const auto entry = history::list_entries().at(0);
    ASSERT_TRUE(entry.contains("mic_live")) << entry.dump() << log_text();
    EXPECT_EQ(entry["mic_live"]["chain"], chain);
    EXPECT_TRUE(entry["mic_live"]["failed_at_ms"].is_null());
    const fs::path video = entry["video"].get<std::string>();
    const auto clean_path = record_files::clean_mic_path(video);
    ASSERT_TRUE(fs::exists(clean_path)) << log_text();
    const auto middle = [](const std::vector<float>& sound) {
        const std::size_t from = std::min<std::size_t>(sound.size(), 16000);
        return std::vector<float>(sound.begin() + static_cast<std::ptrdiff_t>(from),
                                  sound.begin() + static_cast<std::ptrdiff_t>(std::min(sound.size(), from + 32000)));
    };
    const auto filtered = middle(testsupport::decoded_sound(video, 2, 16000));
    const auto clean = middle(testsupport::decoded_sound(clean_path, 0, 16000));
    ASSERT_GT(filtered.size(), 16000u);
    EXPECT_NEAR(audio_in_test::frequency_of(filtered, 16000), 660.0, 10.0);
    EXPECT_NEAR(level_db(filtered) - level_db(clean), -12.0, 1.5) << log_text();
}

TEST_F(ScreenRecording, DiskFullStopsAndKeepsWhatWasRecorded) {
    testsupport::EventRecorder events;
    // Once the picture runs, the data folder's volume has less than the 2 GB
    // kept in reserve (a busy machine may start the picture after the first
    // check); the check that finds it so is the stop.
    using Clock = std::chrono::steady_clock;
    struct Checks {
        std::mutex lock;
        std::optional<Clock::time_point> video_seen, found_full;
    };
    // Shared with the probe, which may still be asked after a failed assertion.
    const auto checks = std::make_shared<Checks>();
    const fs::path recordings = env.data_dir() / "Созвоны";
    screenrec::set_free_space_for_tests([checks, recordings](const fs::path& folder) -> std::optional<std::uint64_t> {
        std::lock_guard guard(checks->lock);
        if (folder != recordings || !checks->video_seen) return 50'000'000'000;
        if (!checks->found_full) checks->found_full = Clock::now();
        return 1'999'999'999;
    });
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Экран", "", screenrec::monitor_recording(0), false,
                                            options(false)));
    const auto path = active_path();
    ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
    {
        // The picture's first frame came no later than this.
        std::lock_guard guard(checks->lock);
        checks->video_seen = Clock::now();
    }
    // Nobody stops it: the next disk check does.
    ASSERT_TRUE(wait_finished(60s));
    const auto warnings = events.payloads("call:warning");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back()["kind"], "disk_full");
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: место кончилось (App) — останавливаю").size(), 1u);
    std::vector<double> seconds;
    ASSERT_NO_FATAL_FAILURE(expect_joined(path, 1280, 720, seconds));
    std::lock_guard guard(checks->lock);
    ASSERT_TRUE(checks->found_full);
    EXPECT_GT(seconds[0], std::chrono::duration<double>(*checks->found_full - *checks->video_seen).count() - 0.1)
            << log_text();
    expect_tracks_end_with_picture(seconds);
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

// Where each stream of a media file ends (its last packet's time plus its
// length), in stream order.
std::vector<double> stream_ends(const fs::path& file) {
    const auto ran =
            screenrec::run_capture_output("/usr/bin/ffprobe",
                                          {"-v", "error", "-show_entries", "packet=stream_index,pts_time,duration_time",
                                           "-of", "csv=p=0", file.string()},
                                          30s);
    std::vector<double> ends;
    if (!ran) return ends;
    std::istringstream lines(ran->out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, pts, duration;
        if (!std::getline(fields, index, ',') || !std::getline(fields, pts, ',') || !std::getline(fields, duration))
            continue;
        const auto stream = std::stoul(index);
        if (ends.size() <= stream) ends.resize(stream + 1, 0.0);
        ends[stream] = std::max(ends[stream], std::stod(pts) + std::stod(duration));
    }
    return ends;
}

// The finished recording's picture and each of its three sound streams end
// together, the picture after more than two seconds.
void expect_picture_ends_with_sound() {
    const auto entry = history::list_entries().at(0);
    ASSERT_TRUE(entry.contains("video") && entry["video"].is_string()) << entry.dump() << log_text();
    const auto ends = stream_ends(entry["video"].get<std::string>());
    ASSERT_EQ(ends.size(), 4u) << log_text();
    EXPECT_GT(ends[0], 2.0);
    for (std::size_t i = 1; i < ends.size(); ++i)
        EXPECT_NEAR(ends[i], ends[0], 0.1) << i << "\n" << entry.dump() << "\n" << log_text();
}

// A recording whose capture runs short of CPU for its last seconds, as on a
// busy machine, and lags behind the clock: the joined video's picture still
// ends with its sound.
TEST_F(ScreenRecording, PictureEndsWithTheSoundOnABusyMachine) {
    pid_t capture = 0;
    ASSERT_NO_FATAL_FAILURE(start_filmed_region(capture));
    {
        // One loop against the capture at niceness 12 leaves it about 6 % of
        // its processor, as sixteen loops would.
        testsupport::CpuLoad load(1, 1);
        ASSERT_TRUE(load.crowd(capture, 12));
        // Long enough that a crowded capture on a slow machine still films more than two seconds of it.
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(calls::stop_call_recording(calls, app));
        ASSERT_TRUE(wait_finished()) << log_text();
    }
    expect_picture_ends_with_sound();
}

// The capture gets no CPU at all for the recording's last second and runs
// again just after the stop: its first frame since then is later than the
// stop and is cut away, and the sound ends with the frame before it.
TEST_F(ScreenRecording, PictureEndsWithTheSoundWhenTheCaptureStallsAcrossTheStop) {
    pid_t capture = 0;
    ASSERT_NO_FATAL_FAILURE(start_filmed_region(capture));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(kill(capture, SIGSTOP), 0);
    std::this_thread::sleep_for(1200ms);
    bool stopped = false;
    std::thread stopping([&] { stopped = static_cast<bool>(calls::stop_call_recording(calls, app)); });
    std::this_thread::sleep_for(300ms);
    kill(capture, SIGCONT);
    stopping.join();
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(wait_finished()) << log_text();
    expect_picture_ends_with_sound();
}

// The pill dragged as a user drags it: the frame follows, and at the release
// the capture moves to the new place as a second segment of the recording.
TEST_F(ScreenRecording, DraggedPillMovesTheCaptureToTheNewPlace) {
    testsupport::EventRecorder events;
    regionframe::set_state(regionframe::RegionState{1, 100, 76, 400, 300});
    ASSERT_TRUE(calls::start_call_recording(calls, app, "Область", "", screenrec::region_recording(100, 76, 400, 300),
                                            false, options(false)));
    const auto path = active_path();
    ASSERT_TRUE(events.wait_for("call:video", 1, 30s)) << log_text();
    const auto anchor = overlay::call_placement();
    ASSERT_TRUE(anchor);
    regionframe::follow_move(app, anchor->x + 100, anchor->y + 50, true);
    regionframe::follow_move(app, anchor->x + 200, anchor->y + 100, true);
    const auto at_new_place = [] {
        for (const auto& args : capture_commands())
            if (args.find(std::string("-grab_x") + '\0' + "300" + '\0' + "-grab_y" + '\0' + "176") != std::string::npos)
                return true;
        return false;
    };
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!at_new_place() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(at_new_place()) << log_text();
    EXPECT_EQ(regionframe::region_state(), (regionframe::RegionState{1, 300, 176, 400, 300}));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(calls::stop_call_recording(calls, app));
    ASSERT_TRUE(wait_finished()) << log_text();

    EXPECT_EQ(testsupport::log_entries_starting("INFO запись области: новое место (300,176) 400x300 — новый отрезок")
                      .size(),
              1u);
    std::vector<double> seconds;
    ASSERT_NO_FATAL_FAILURE(expect_joined(path, 400, 300, seconds));
    EXPECT_EQ(history::list_entries().at(0)["video_segments"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, ScreenRecordingOnServers, testsupport::kBothSoundServers,
                         testsupport::sound_server_name);

}  // namespace
