/*
 * Records short segments from a generated picture through ffmpeg and checks what each run leaves:
 * the video, the preview, the log and the count of live cameras. request() installs the fake
 * camera and returns a matching segment request, which record_camera() turns into a running
 * process. send_quit_camera() then takes that run over and ends it. The device list and live_count
 * are shared by the whole process, so a test has to leave both as it found them.
 */
#include "screenrec/camera/recorder.h"

#include <gtest/gtest.h>

#include <thread>

#include "ffmpeg/probe.h"
#include "screenrec/work_files.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screenrec::camera::Mode;
using testsupport::TempEnvTest;

// The camera is ffmpeg's test picture: the same recorder, segments, preview
// and stamps as with a V4L2 device.
class CameraRecorder : public TempEnvTest {
protected:
    void SetUp() override { fs::create_directories(folder()); }
    void TearDown() override { screenrec::camera::set_devices_for_tests(std::nullopt); }
    fs::path folder() const { return env.root() / "rec"; }
    // Besides building the request, this replaces the global device list, which TearDown clears.
    // The single 640x480 mode is why the tests can expect exactly that size.
    screenrec::camera::SegmentRequest request(const std::string& source, std::uint32_t n) const {
        screenrec::camera::set_devices_for_tests(
                screenrec::camera::FakeDevices{{{"Тестовая камера", "lavfi:" + source}},
                                               {{Mode::Kind::PixelFormat, "rgb24", "30", 30, 30, 640, 480}}});
        screenrec::camera::SegmentRequest r;
        r.device_name = "Тестовая камера";
        r.segment = screenrec::camera_segment_path(folder() / "talk.mp4", n);
        r.snapshot = env.root() / "work" / "camera-preview.jpg";
        return r;
    }
};

TEST_F(CameraRecorder, SegmentPreviewAndStamp) {
    const auto before = std::chrono::steady_clock::now();
    auto run = screenrec::camera::record_camera(request("testsrc2", 1));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->encoder, "libx264");
    EXPECT_EQ(run->setup.encoder, "libx264");
    ASSERT_TRUE(run->setup.camera);
    EXPECT_EQ(run->setup.camera->mode.width, 640u);
    // first_frame is on the steady clock, so it compares directly with `before`. It may lie up to
    // a second earlier, but never after record_camera() has returned.
    EXPECT_GT(run->first_frame, before - 1s);
    EXPECT_LT(run->first_frame, std::chrono::steady_clock::now());
    EXPECT_EQ(screenrec::camera::live_count.load(), 1);
    // Gives the preview time to appear and the segment time to pass the 500 ms checked below.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(fs::exists(env.root() / "work" / "camera-preview.jpg"));
    // Copied out first, because the run is moved into send_quit_camera() and must not be read
    // afterwards.
    const fs::path log = run->log;
    screenrec::camera::send_quit_camera(std::move(*run));
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
    EXPECT_FALSE(fs::exists(log));
    const auto probed = ffmpeg::probe_streams(screenrec::camera_segment_path(folder() / "talk.mp4", 1));
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->width, 640u);
    EXPECT_EQ(probed->height, 480u);
    EXPECT_GT(probed->duration_ms, 500u);
}

TEST_F(CameraRecorder, CameraThatDoesNotOpenLeavesNoWorkFile) {
    const auto run = screenrec::camera::record_camera(request("nosuchsource", 2));
    ASSERT_FALSE(run);
    // Only the prefix is fixed; the cause that follows it is printed if the check fails.
    EXPECT_TRUE(run.error().starts_with("камера не открылась: ")) << run.error();
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
    EXPECT_TRUE(screenrec::camera_segment_files(folder() / "talk.mp4").empty());
}

TEST_F(CameraRecorder, NoCameraAtAll) {
    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{});
    // Built by hand, since request() would put a camera back into the emptied list.
    screenrec::camera::SegmentRequest r;
    r.segment = screenrec::camera_segment_path(folder() / "talk.mp4", 1);
    const auto run = screenrec::camera::record_camera(r);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "камера не найдена");
}

}  // namespace
