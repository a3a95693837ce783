/*
 * Takes a camera track through start, pause, resume, failure and end, and checks its segments, its
 * log lines and the timing it hands back. start_camera_thread() and resume() begin opening a
 * segment in the background, and finish() collects the outcome into the track, so the tests call
 * it before they look at `running` or `failure`. stop_camera_ffmpeg() closes a segment at a given
 * instant, and end_track() closes the track and returns the timing of the segments worth keeping.
 * The device list and live_count are global, while the track and the pause list are new for each
 * test.
 */
#include "screenrec/camera/track.h"

#include <gtest/gtest.h>

#include <thread>

#include "ffmpeg/probe.h"
#include "screenrec/video_stop.h"
#include "screenrec/work_files.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using screenrec::camera::Mode;
using testsupport::TempEnvTest;

// The camera is ffmpeg's test picture behind the device layer's test form.
class ScreenrecCameraTrack : public TempEnvTest {
protected:
    void SetUp() override {
        fs::create_directories(base().parent_path());
        // The default picture. A test that needs a failing camera calls use_source() again before
        // it starts the track.
        use_source("testsrc2");
    }
    void TearDown() override { screenrec::camera::set_devices_for_tests(std::nullopt); }
    fs::path base() const { return env.root() / "rec" / "talk.mp4"; }
    static void use_source(const std::string& source) {
        screenrec::camera::set_devices_for_tests(
                screenrec::camera::FakeDevices{{{"Тестовая камера", "lavfi:" + source}},
                                               {{Mode::Kind::PixelFormat, "rgb24", "30", 30, 30, 640, 480}}});
    }
    std::vector<fs::path> camera_files() const { return screenrec::camera_segment_files(base()); }
    // The drop thread removes the files on its own time.
    bool camera_files_gone() const {
        // The loop waits up to about 10 s for the files alone. The live count is then read once,
        // so it must already be 0 when the last file goes.
        for (int i = 0; i < 200 && !camera_files().empty(); ++i) std::this_thread::sleep_for(50ms);
        return camera_files().empty() && screenrec::camera::live_count.load() == 0;
    }

    // base() can be called in this initializer because `env` belongs to the base class, which is
    // constructed before the members here.
    screenrec::CameraTrack track{base(), "Тестовая камера", 30};
    audio_in::PauseList pauses;
};

TEST_F(ScreenrecCameraTrack, SegmentsAcrossAPauseAndTheSideFile) {
    screenrec::start_camera_thread(track, 1);
    screenrec::camera::finish(track);
    ASSERT_TRUE(track.running) << (track.failure ? track.failure->text : "");
    // Places the start of the screen video 200 ms before the first camera frame, which is the
    // offset_ms expected at the end.
    const auto video_start = track.segments.front().first_frame - 200ms;
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: камера 640×480 через libx264").size(), 1u);
    EXPECT_TRUE(track.manifest_dirty);
    std::this_thread::sleep_for(1s);

    // One instant serves both the pause list and the stop, so the segment ends exactly where the
    // pause begins. The pause has no end while it lasts; it gets one before the camera is resumed.
    const auto paused_at = Clock::now();
    pauses.value.push_back({paused_at, std::nullopt});
    screenrec::stop_camera_ffmpeg(track, paused_at, false);
    EXPECT_FALSE(track.running);
    std::this_thread::sleep_for(500ms);
    pauses.value.back().end = Clock::now();
    screenrec::camera::resume(track);
    screenrec::camera::finish(track);
    ASSERT_TRUE(track.running) << (track.failure ? track.failure->text : "");
    // Numbering goes on across the pause, so the second segment gets its own file.
    EXPECT_EQ(track.current, 2u);
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: камера").size(), 1u);  // once a recording
    std::this_thread::sleep_for(1s);

    const auto timing = screenrec::camera::end_track(track, Clock::now(), video_start, pauses);
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->offset_ms, 200);
    EXPECT_EQ(timing->device, "Тестовая камера");
    ASSERT_EQ(timing->segments.size(), 2u);
    EXPECT_EQ(timing->segments[0].at_ms, 0);
    // Positions count from the first segment. The second may not begin before the first one's
    // length is over: if that is 1000 ms, a start at 1000 or later passes.
    EXPECT_GE(timing->segments[1].at_ms, *timing->segments[0].video_ms);
    for (const auto& s : timing->segments) {
        // video_ms is optional, so it is checked before it is read. The 40 ms allowed on the
        // length below is a little more than one frame at 30 fps, about 33 ms.
        ASSERT_TRUE(s.video_ms);
        const auto probed = ffmpeg::probe_streams(s.path);
        ASSERT_TRUE(probed) << probed.error();
        EXPECT_EQ(probed->width, 640u);
        // Quit no sooner than 300 ms after the stop: the file holds the whole length.
        EXPECT_GE(double(probed->duration_ms), double(*s.video_ms) - 40);
        EXPECT_FALSE(fs::exists(screenrec::ffmpeg_log_path(s.path)));
    }
    EXPECT_EQ(timing->width, 640u);
    EXPECT_EQ(timing->height, 480u);
    EXPECT_EQ(timing->offset_ms, 200);
    EXPECT_EQ(timing->device, "Тестовая камера");
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
}

TEST_F(ScreenrecCameraTrack, FailedFirstSegmentLeavesNothing) {
    use_source("nosuchsource");
    screenrec::start_camera_thread(track, 1);
    screenrec::camera::finish(track);
    EXPECT_TRUE(track.given_up);
    ASSERT_TRUE(track.failure);
    // Nothing had been filmed before this failure, so the log line below carries no words about
    // kept footage.
    EXPECT_FALSE(track.failure->had_recorded);
    EXPECT_TRUE(track.failure->text.starts_with("камера не открылась: ")) << track.failure->text;
    const auto warned = testsupport::log_entries_starting("WARN запись экрана: камера не пишется (камера не открылась");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].ends_with(") — экран пишется дальше"));
    EXPECT_TRUE(camera_files_gone());

    // A second failure is neither logged nor reported.
    track.failure.reset();
    screenrec::camera::fail(track, "ещё раз");
    EXPECT_FALSE(track.failure);
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: камера не пишется").size(), 1u);
}

TEST_F(ScreenrecCameraTrack, FailureAfterAPauseKeepsWhatWasFilmed) {
    screenrec::start_camera_thread(track, 1);
    screenrec::camera::finish(track);
    ASSERT_TRUE(track.running);
    std::this_thread::sleep_for(800ms);
    screenrec::stop_camera_ffmpeg(track, Clock::now(), false);
    // The next segment takes its encoder from the track's setup, so changing it here makes the
    // resume fail after a good first segment.
    track.setup.encoder = "h264_nvenc";  // no longer offered: the next segment cannot start
    screenrec::camera::resume(track);
    screenrec::camera::finish(track);
    ASSERT_TRUE(track.failure);
    EXPECT_TRUE(track.failure->had_recorded);
    EXPECT_EQ(track.failure->text, "нет кодировщика H.264");
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: камера не пишется (нет кодировщика H.264) — экран "
                                                "пишется дальше, снятое камерой сохранено")
                      .size(),
              1u);
    // Ending still works with no segment running. It returns the one filmed before the failure,
    // and its file stays on disk.
    const auto timing = screenrec::camera::end_track(track, Clock::now(), track.segments.front().first_frame, pauses);
    ASSERT_TRUE(timing);
    ASSERT_EQ(timing->segments.size(), 1u);
    EXPECT_TRUE(fs::exists(timing->segments[0].path));
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
}

TEST_F(ScreenrecCameraTrack, PauseWhileStartingThenResume) {
    screenrec::start_camera_thread(track, 1);
    // Sets by hand the state of a pause that arrives while the camera is still opening. resume()
    // then cannot start a segment at once and only notes restart_wanted. The first finish() closes
    // segment 1 at the pause instant and begins opening segment 2, so `running` is false while
    // `start` is set. The second finish() collects segment 2.
    track.pending_stop = Clock::now();  // the pause came while the camera was opening
    screenrec::camera::resume(track);
    EXPECT_TRUE(track.restart_wanted);
    screenrec::camera::finish(track);  // segment 1 is stopped at the pause, segment 2 starts
    ASSERT_EQ(track.segments.size(), 1u);
    EXPECT_FALSE(track.running);
    ASSERT_TRUE(track.start);
    EXPECT_EQ(track.starting_n, 2u);
    screenrec::camera::finish(track);
    ASSERT_TRUE(track.running);
    EXPECT_EQ(track.current, 2u);
    std::this_thread::sleep_for(500ms);
    // A segment whose first frame came at or after the end is dropped with its file.
    const auto timing = screenrec::camera::end_track(track, track.segments.back().first_frame,
                                                     track.segments.front().first_frame - 1s, pauses);
    EXPECT_FALSE(fs::exists(screenrec::camera_segment_path(base(), 2)));
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
    // Segment 1 was stopped at an instant before its first frame: 0 ms, removed too.
    EXPECT_FALSE(timing);
    EXPECT_TRUE(camera_files().empty());
}

}  // namespace
