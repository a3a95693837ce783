/*
 * Runs the standby camera on a thread of its own and checks the exact statuses it reports, from
 * opening to its end. start() claims the standby and hands the resulting stop handle to
 * record_thread(); stop_standby() makes that thread finish. Statuses arrive on the camera thread
 * and are read on the test's thread, so they pass through a mutex. The full list is settled only
 * after the thread has been joined.
 */
#include "screenrec/camera/standby.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "screenrec/camera/discovery.h"
#include "screenrec/camera/recorder.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screenrec::camera::CameraStatus;
using screenrec::camera::Mode;
using testsupport::TempEnvTest;

// The standby camera on ffmpeg's test picture, with the statuses it reports.
class ScreenrecCameraStandby : public TempEnvTest {
protected:
    // The order matters: join() would not return before a running standby is told to stop, and the
    // device list is cleared only once the thread that uses it is gone. Tests that have already
    // joined skip the join here.
    void TearDown() override {
        screenrec::camera::stop_standby();
        if (thread.joinable()) thread.join();
        screenrec::camera::set_devices_for_tests(std::nullopt);
    }
    static void use_source(const std::string& source) {
        screenrec::camera::set_devices_for_tests(
                screenrec::camera::FakeDevices{{{"Тестовая камера", "lavfi:" + source}},
                                               {{Mode::Kind::PixelFormat, "rgb24", "30", 30, 30, 640, 480}}});
    }
    void start() {
        // The claim is made on the calling thread, before the new one exists, so a stop_standby()
        // right after start() cannot come ahead of it.
        auto stop = screenrec::camera::claim_standby("Тестовая камера");
        thread = std::thread([this, stop] {
            screenrec::camera::record_thread("Тестовая камера", stop,
                                             [this](CameraStatus status, const std::string& text) {
                                                 std::lock_guard lock(mutex);
                                                 statuses.emplace_back(status, text);
                                             });
        });
    }
    // Returns a copy taken under the lock, as the camera thread may append at any moment.
    std::vector<std::pair<CameraStatus, std::string>> seen() {
        std::lock_guard lock(mutex);
        return statuses;
    }
    // Polls up to 200 times, 50 ms apart, so for about 10 s. It searches the whole history, so a
    // status that has already been followed by another is still found.
    bool wait_for(CameraStatus status) {
        for (int i = 0; i < 200; ++i) {
            for (const auto& s : seen())
                if (s.first == status) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::thread thread;
    // Guards `statuses`, which the callback fills from the camera thread.
    std::mutex mutex;
    std::vector<std::pair<CameraStatus, std::string>> statuses;
};

TEST_F(ScreenrecCameraStandby, KeepsThePreviewFreshUntilStopped) {
    use_source("testsrc2");
    start();
    ASSERT_TRUE(wait_for(CameraStatus::Live));
    EXPECT_TRUE(fs::exists(screenrec::camera::preview_snapshot_path()));
    EXPECT_EQ(screenrec::camera::live_count.load(), 1);
    screenrec::camera::stop_standby();
    // Ended is reported from the camera thread, so the list is complete only after the join.
    thread.join();
    const std::vector<std::pair<CameraStatus, std::string>> expected = {
            {CameraStatus::Opening, ""}, {CameraStatus::Live, ""}, {CameraStatus::Ended, ""}};
    EXPECT_EQ(seen(), expected);
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
    EXPECT_FALSE(fs::exists(env.root() / "work" / "camera-preview.ffmpeg.log"));
}

TEST_F(ScreenrecCameraStandby, ABusyCameraIsReportedOnceAndTriedAgain) {
    use_source("nosuchsource");
    start();
    ASSERT_TRUE(wait_for(CameraStatus::Failed));
    std::this_thread::sleep_for(4s);  // one more try, with the same failure
    screenrec::camera::stop_standby();
    thread.join();
    auto got = seen();
    // A busy machine may still be starting the second try when the stop comes:
    // that try ends as stopped, not as a second failure.
    if (got.size() == 3 && got[2].first == CameraStatus::Ended) got.pop_back();
    // Two entries after a repeated try mean that the retry reported neither Opening nor Failed a
    // second time.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, CameraStatus::Opening);
    EXPECT_EQ(got[1].first, CameraStatus::Failed);
    EXPECT_FALSE(got[1].second.empty());
    // The warning carries the same text as the status and, like it, appears once however many
    // tries fail.
    EXPECT_EQ(testsupport::log_entries_starting("WARN камера до старта записи: " + got[1].second).size(), 1u);
    EXPECT_EQ(screenrec::camera::live_count.load(), 0);
}

TEST_F(ScreenrecCameraStandby, NoCameraSwitchesTheStandbyOff) {
    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{});
    start();
    thread.join();  // ends by itself
    // Off is the only status: with no camera to open, Opening is not reported first.
    EXPECT_EQ(seen(), (std::vector<std::pair<CameraStatus, std::string>>{{CameraStatus::Off, ""}}));
    EXPECT_EQ(testsupport::log_entries_starting("INFO камера до старта записи: камера не найдена").size(), 1u);
}

}  // namespace
