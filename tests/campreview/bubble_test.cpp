// The camera bubble's window, its frames and the standby camera it shows
// before a recording, on ffmpeg's test picture.
#include "campreview/bubble.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/config.h"
#include "overlay/keeper.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/camera/recorder.h"
#include "screenrec/camera/standby_control.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using campreview::PreviewMode;
using testsupport::FakeApp;

// The preview mode, the dismissed flag and the app pointer live outside the fixture and outlast a
// test, so SetUp puts them back to a known start. The app reference is filled in while the fixture
// is constructed, before SetUp hands its address to lib.
class CameraBubble : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::reset_app_states();
        lib::set_app(&app);
        campreview::set_mode(PreviewMode::Off);
        campreview::dismissed.store(false);
    }
    // The order matters: the preview and the standby camera are wound down while the app pointer
    // and the fake device list are still in place, and the pointer is cleared last.
    void TearDown() override {
        campreview::standby_off(app);
        campreview::hide_unless_standby(app);
        screenrec::camera::stop_standby();
        screenrec::camera::set_devices_for_tests(std::nullopt);
        lib::set_app(nullptr);
    }
    // The file's time is set after the write, because writing stamps it with the present; the age
    // that fresh_frame judges comes from that time.
    static void write_frame(fs::file_time_type when) {
        fs::create_directories(campreview::snapshot_path().parent_path());
        testsupport::write_text(campreview::snapshot_path(), "\xFF\xD8 кадр \xFF\xD9");
        fs::last_write_time(campreview::snapshot_path(), when);
    }
    // A window that does not exist has no visibility at all and counts here as not shown.
    bool shown() { return app.window_visible("campreview").value_or(false); }
    FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

TEST_F(CameraBubble, FramesAreServedOnlyWhileFreshAndNotClosedByTheUser) {
    EXPECT_TRUE(campreview::fresh_frame().empty());  // no file
    const auto now = fs::file_time_type::clock::now();
    // The true age is a little more than the listed one, since writing and reading take time too,
    // so the 2400 ms row passes only while both are quick. The negative age is a file dated in the
    // future, which is refused like an old one.
    const struct {
        std::chrono::milliseconds age;
        bool served;
    } cases[] = {{0ms, true}, {2400ms, true}, {2500ms, false}, {60s, false}, {-5s, false}};
    for (const auto& c : cases) {
        write_frame(fs::file_time_type::clock::now() - c.age);
        EXPECT_EQ(!campreview::fresh_frame().empty(), c.served) << c.age.count();
    }
    write_frame(now);
    const auto bytes = campreview::fresh_frame();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\xFF\xD8 кадр \xFF\xD9");
    // The file is the one just served, so the flag alone makes the difference here.
    campreview::dismissed.store(true);
    EXPECT_TRUE(campreview::fresh_frame().empty());
}

TEST_F(CameraBubble, ARecordingShowsItAndClosingKeepsItsPlace) {
    app.cursor = std::pair{100, 100};
    campreview::refresh(app);
    ASSERT_EQ(app.built.size(), 1u);
    const auto& window = app.built[0];
    // This is the window as it was requested: it is built hidden, and shown() further down proves
    // that it was made visible afterwards.
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.focusable);
    EXPECT_TRUE(window.skip_taskbar && window.always_on_top && window.resizable);
    EXPECT_EQ(window.min_width, 120);
    // The default 288×162 sits 24 px from the left and bottom of a work area that ends at 1040, so
    // its top is 1040 − 24 − 162 = 854.
    EXPECT_EQ(app.bounds["campreview"], (lib::ScreenRect{24, 1040 - 24 - 162, 288, 162}));
    EXPECT_TRUE(shown());
    EXPECT_EQ(events.payloads("campreview:mode").back(), (nlohmann::json{{"mode", "recording"}}));

    // The user closes it during the recording: the mode stays, no frames, no reopening.
    app.bounds["campreview"] = {300, 400, 400, 225};
    // The bounds assigned above play the user's move and resize. Closing reads them from the
    // window and stores them, since 300, 400, 400, 225 differs from the place the bubble was
    // opened at.
    campreview::close_by_user(app);
    EXPECT_EQ(campreview::mode(), PreviewMode::Recording);
    EXPECT_FALSE(app.has_window("campreview"));
    const auto saved = config::load();
    EXPECT_EQ(saved["recording"]["camera_preview_w"], 400.0);
    EXPECT_EQ(saved["recording"]["camera_preview_x"], 300);
    // While the bubble is dismissed in a recording, a request to show it must not bring it back;
    // only the refresh below does.
    campreview::show_panel(app);
    EXPECT_FALSE(app.has_window("campreview"));

    // The next recording opens it again where it was, at its size.
    campreview::refresh(app);
    EXPECT_EQ(app.bounds["campreview"], (lib::ScreenRect{300, 400, 400, 225}));
    // Unmoved: closing writes nothing.
    const auto before = testsupport::read_text(env.data_dir() / "config.json");
    // The mode is Recording and not Standby, so this call both closes the window and turns the
    // mode off.
    campreview::hide_unless_standby(app);
    EXPECT_EQ(campreview::mode(), PreviewMode::Off);
    EXPECT_FALSE(app.has_window("campreview"));
    EXPECT_EQ(testsupport::read_text(env.data_dir() / "config.json"), before);
}

TEST_F(CameraBubble, TheStandbyShowsTheCameraWhileThePanelIsOpenAndStopsAfterIt) {
    // The device is ffmpeg's generated test pattern, so no real camera is needed. Its name is the
    // one saved as camera_device below, and the list is set before the first standby_update.
    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{
            {{"Тестовая камера", "lavfi:testsrc2"}},
            {{screenrec::camera::Mode::Kind::PixelFormat, "rgb24", "30", 30, 30, 640, 480}}});
    ASSERT_TRUE(config::save({{"recording", {{"camera", true}, {"camera_device", "Тестовая камера"}}}}));
    // The camera on but no panel: nothing starts.
    screenrec::camera::standby_update(app);
    EXPECT_EQ(campreview::mode(), PreviewMode::Off);

    // The panel has to be visible, not merely exist: the window is added and shown here, and later
    // it is only hidden for the standby to end.
    app.add_window("capture");
    app.show_window("capture");
    screenrec::camera::standby_update(app);
    // The mode changes within the call, while the window and the first frame come later from
    // background work, hence the waits that follow.
    EXPECT_EQ(campreview::mode(), PreviewMode::Standby);
    // The camera opens, the bubble shows and frames come.
    ASSERT_TRUE(FakeApp::wait_until([&] { return shown(); }));
    ASSERT_TRUE(FakeApp::wait_until([&] { return !campreview::fresh_frame().empty(); }));
    // The same camera again: no second camera, the bubble only shown again.
    screenrec::camera::standby_update(app);
    EXPECT_EQ(app.built.size(), 1u);

    // The panel goes: the watch switches the camera off on its third idle check.
    const auto gone = std::chrono::steady_clock::now();
    // The clock is read before the hide, so the measured span can't come out too short. Wherever
    // the hide falls between two checks, the third idle check comes at least two whole intervals
    // after it.
    app.hide_window("capture");
    ASSERT_TRUE(FakeApp::wait_until([&] { return campreview::mode() == PreviewMode::Off; }));
    EXPECT_GE(std::chrono::steady_clock::now() - gone, 2s);
    // One entry means the watch switched off once and did not repeat itself on later checks.
    EXPECT_EQ(testsupport::log_entries_starting("INFO камера до старта: панели и записи нет — выключаю").size(), 1u);
    // The mode goes off first; the window and the camera's worker end in their own time, so both
    // are waited for.
    EXPECT_TRUE(FakeApp::wait_until([&] { return !app.has_window("campreview"); }));
    EXPECT_TRUE(FakeApp::wait_until([] { return screenrec::camera::live_count.load() == 0; }));
}

TEST_F(CameraBubble, EveryShowKeepsItOnTopAgainUntilItCloses) {
    // Gives the bubble's registration number in the keeper's list, or 0 when it is not listed; the
    // checks below rely on a real number not being 0.
    const auto kept_number = [] {
        for (const auto& entry : overlay::kept_windows())
            if (entry.label == "campreview") return entry.number;
        return std::uint64_t{0};
    };
    campreview::refresh(app);
    ASSERT_TRUE(shown());
    const auto first = kept_number();
    EXPECT_NE(first, 0u);
    // Already shown: it stays where it is but is registered anew.
    campreview::show_panel(app);
    // A larger number shows a new registration; an untouched entry would have kept the old one.
    EXPECT_GT(kept_number(), first);
    campreview::hide_unless_standby(app);
    EXPECT_TRUE(FakeApp::wait_until([&] { return kept_number() == 0; }));
}

}  // namespace
