/*
 * Drives the capture panel's commands by name and checks the reply, the config.json in a temporary
 * home, the fake app's windows and shapes, and the recorded events. The commands go through
 * call(), which adds the label of the page they come from. CaptureMicrophones puts a test sound
 * server under the same fixture, and its parameterised tests run once on each of two servers. The
 * app pointer, the start flag and the fake camera list outlive a single test, so whatever sets one
 * has to put it back before the test ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "calls/calls.h"
#include "capture/mic_meter.h"
#include "lib/state_store.h"
#include "screenrec/camera/discovery.h"
#include "screenrec/starting.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace {

using json = nlohmann::json;
using testsupport::call_command;
using testsupport::FakeWebview;

// GoogleTest builds a new fixture object for each test, so app and events are in place before
// SetUp runs, and what one test recorded is not seen by the next.
class CaptureCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // The state store lives as long as the process, so a Calls object is added just once, by
        // whichever test comes first.
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
        lib::set_app(&app);
    }
    // The order matters: closing needs the app pointer still set, the wait lets background meter
    // openings finish, and the pointer is cleared last, when no starter can be using it.
    void TearDown() override {
        call("capture_close");
        // The panel's meter opens in the background; the next test's
        // environment must not change under it.
        capture::wait_mic_meter_starters_for_tests();
        lib::set_app(nullptr);
    }
    // The label in from is part of the input: capture_list acts on it, so the same arguments can
    // give another result from "main" than from "capture".
    testsupport::CallOutcome call(const std::string& name, json args = json::object(),
                                  const std::string& from = "main") {
        return call_command(name, std::move(args), std::make_shared<FakeWebview>(from));
    }
    std::filesystem::path config_file() const { return env.data_dir() / "config.json"; }
    // Reads the file again on each call, so a check sees what reached the disk and not a value
    // held in memory.
    json stored() const { return json::parse(testsupport::read_text(config_file())); }

    testsupport::FakeApp& app = testsupport::make_fake_app();
    testsupport::EventRecorder events;
};

// No config.json is written first, so each value here is a default: camera and one_file are off,
// the rest on.
TEST_F(CaptureCommands, StateOnEmptySettingsIsTheDefaults) {
    const auto out = call("capture_state");
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value(), (json{{"countdown", true},
                                 {"region_instant", true},
                                 {"system_audio", true},
                                 {"mic", true},
                                 {"camera", false},
                                 {"open_editor", true},
                                 {"one_file", false}}));
}

TEST_F(CaptureCommands, SetWritesOnlyThePanelsThreeSwitches) {
    testsupport::write_text(config_file(), R"({"recording":{"countdown":true}})");
    // Keys are matched exactly. "countdown" and "one_file" are real settings but not ones this
    // command may write, "Mic" differs in case, and "recording.mic" would be a path into the file.
    for (const char* key : {"countdown", "one_file", "Mic", "", "recording.mic"}) {
        const auto refused = call("capture_set", {{"key", key}, {"on", false}});
        EXPECT_EQ(refused.error(), "такой настройки у панели нет") << key;
    }
    // Comparing the raw text shows that a refused key does not even cause the file to be rewritten
    // in another format.
    EXPECT_EQ(testsupport::read_text(config_file()), R"({"recording":{"countdown":true}})");
    EXPECT_TRUE(events.all().empty());

    for (const char* key : {"system_audio", "mic", "camera"}) {
        // Only camera is switched on. That is the opposite of the default for all three keys, so a
        // write that did nothing would fail the checks below.
        const auto set = call("capture_set", {{"key", key}, {"on", std::string(key) == "camera"}});
        ASSERT_TRUE(set.resolved()) << set.error();
        EXPECT_EQ(set.value()[key], std::string(key) == "camera") << key;
        EXPECT_EQ(stored()["recording"][key], std::string(key) == "camera") << key;
    }
    const auto sent = events.all();
    // One event for each accepted key. The five refused calls before them added none, as the count
    // covers the whole test.
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& e : sent) {
        EXPECT_EQ(e.label, "main");
        EXPECT_EQ(e.name, "recording:prefs");
        EXPECT_TRUE(e.payload.is_null());
    }
    // The key that was in the file from the start must survive the three writes beside it.
    EXPECT_TRUE(stored()["recording"]["countdown"].get<bool>());
    // The value has to be a JSON boolean; a string such as "yes" is rejected rather than
    // converted.
    EXPECT_EQ(call("capture_set", {{"key", "mic"}, {"on", "yes"}}).rejected(), true);
}

TEST_F(CaptureCommands, OpenPlacesShapesAndShowsThePanelUnderTheMouse) {
    // Each entry holds the whole monitor, its work area without the taskbar, and its scale. The
    // second stands to the right of the first, at scale 1.5.
    app.monitor_areas = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                         {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1380}, 1.5}};
    // x = 2000 lies past 1920, so the mouse is on the second monitor.
    app.cursor = std::pair{2000, 700};
    ASSERT_TRUE(call("capture_open").resolved());
    ASSERT_EQ(app.built.size(), 1u);
    const auto& built = app.built.front();
    EXPECT_EQ(built.label, "capture");
    EXPECT_EQ(built.url, "capture.html");
    EXPECT_EQ(built.title, "Захват видео");
    EXPECT_TRUE(built.transparent && built.always_on_top && built.skip_taskbar && !built.decorations);
    EXPECT_FALSE(built.visible || built.resizable);
    // The panel is 588 by 316 at scale 1, so 882 by 474 here. It is centred, (2560 - 882) / 2 =
    // 839, and its top is 1380 - 474 - 42 = 864, where 42 is a gap of 28 times 1.5. The height
    // comes from the work area (1380), not the monitor (1440).
    EXPECT_EQ(app.bounds["capture"], (lib::ScreenRect{1920 + 839, 864, 882, 474}));
    EXPECT_TRUE(app.window_visible("capture").value_or(false));
    ASSERT_FALSE(app.shapes["capture"].empty());
    // Shapes are in scaled pixels counted from the window's own corner. The last rectangle ends at
    // the window's bottom edge and the first begins 90 pixels above it, which is 60 times 1.5.
    EXPECT_EQ(app.shapes["capture"].back().y + app.shapes["capture"].back().h, 474);
    EXPECT_EQ(app.shapes["capture"].front().y, 474 - 90);
    ASSERT_EQ(events.payloads("capture:open").size(), 1u);
    EXPECT_EQ(events.all().front().label, "capture");

    // Again, from the other monitor: the same window moves there.
    app.cursor = std::pair{100, 100};
    ASSERT_TRUE(call("capture_open").resolved());
    // Still one built window: the second opening reuses it, and only its bounds change.
    EXPECT_EQ(app.built.size(), 1u);
    // At scale 1 the size is 588 by 316, x is (1920 - 588) / 2 = 666 and y is 1040 - 316 - 28 =
    // 696. The size must be worked out again for the new monitor, not carried over from the old
    // one.
    EXPECT_EQ(app.bounds["capture"], (lib::ScreenRect{666, 696, 588, 316}));
    // The event goes out on each opening, also when the window already exists.
    EXPECT_EQ(events.payloads("capture:open").size(), 2u);

    ASSERT_TRUE(call("capture_close").resolved());
    EXPECT_FALSE(app.window_visible("capture").value_or(true));
}

TEST_F(CaptureCommands, OpenDoesNothingWhileAScreenRecordingStarts) {
    // The flag is global, so it is lowered right after the call, before any check, and cannot leak
    // into later tests.
    screenrec::is_starting.store(true);
    const auto out = call("capture_open");
    screenrec::is_starting.store(false);
    // The command succeeds and stays silent: the caller gets no error, there is just no window.
    EXPECT_TRUE(out.resolved());
    EXPECT_TRUE(app.built.empty());
}

TEST_F(CaptureCommands, ListReshapesOnlyThePanelFromItsOwnPage) {
    ASSERT_TRUE(call("capture_open").resolved());
    // The shape without an open list is the reference for the cases below that must fall back to
    // it.
    const auto bar_only = app.shapes["capture"];
    const auto shape_after = [&](const json& args, const std::string& from) {
        // Emptying the recorded shape first tells "set to the same shape again" from "not set at
        // all": if the command leaves the shape alone, the result stays empty.
        app.shapes["capture"] = {};
        const auto out = call("capture_list", args, from);
        EXPECT_TRUE(out.resolved()) << args << " " << out.error();
        return app.shapes["capture"];
    };
    // Null, a missing key and a list of zero width all mean that no list is open, so the shape
    // goes back to the bar alone.
    EXPECT_EQ(shape_after({{"list", nullptr}}, "capture"), bar_only);
    EXPECT_EQ(shape_after(json::object(), "capture"), bar_only);
    EXPECT_EQ(shape_after({{"list", {{"x", 10}, {"y", 20}, {"w", 0}, {"h", 180}}}}, "capture"), bar_only);
    const auto with_list = shape_after({{"list", {{"x", 10}, {"y", 20}, {"w", 200}, {"h", 180}}}}, "capture");
    EXPECT_GT(with_list.size(), bar_only.size());
    // The rectangle may also come as an array in the order x, y, w, h, with the same result as the
    // object.
    EXPECT_EQ(shape_after({{"list", json::array({10, 20, 200, 180})}}, "capture"), with_list);
    // A call from another page is not an error, as shape_after checks that it resolves, but it
    // leaves the panel's shape alone.
    EXPECT_TRUE(shape_after({{"list", {{"x", 10}, {"y", 20}, {"w", 200}, {"h", 180}}}}, "main").empty());

    // An object without w and h, an array of three numbers and a string are malformed, so they are
    // rejected instead of being taken as "no list".
    for (const json& bad : {json{{"list", {{"x", 10}, {"y", 20}}}}, json{{"list", json::array({1, 2, 3})}},
                            json{{"list", "10,20,200,180"}}}) {
        const auto out = call("capture_list", bad, "capture");
        EXPECT_TRUE(out.rejected()) << bad;
        EXPECT_NE(out.error().find("invalid args `list` for command `capture_list`"), std::string::npos) << out.error();
    }
}

TEST_F(CaptureCommands, CameraChoiceKeepsToTheListedCameras) {
    screenrec::camera::set_devices_for_tests(
            screenrec::camera::FakeDevices{{{"HD Webcam", {}}, {"USB Camera", {}}}, {}});
    const auto first = call("camera_devices", {{"refresh", true}});
    ASSERT_TRUE(first.resolved()) << first.error();
    EXPECT_EQ(first.value(),
              (json{{"devices", {{{"name", "HD Webcam"}}, {{"name", "USB Camera"}}}}, {"picked", ""}}));  // none chosen

    // A name must match a listed one exactly: other case, a trailing space and the empty string
    // are all refused, and nothing is written or sent.
    for (const char* bad : {"usb camera", "USB Camera ", ""})
        EXPECT_EQ(call("rec_set_camera", {{"name", bad}}).error(), "такой камеры нет") << bad;
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_TRUE(events.all().empty());

    ASSERT_TRUE(call("rec_set_camera", {{"name", "USB Camera"}}).resolved());
    EXPECT_EQ(stored()["recording"]["camera_device"], "USB Camera");
    EXPECT_EQ(call("camera_devices").value()["picked"], "USB Camera");
    ASSERT_EQ(events.payloads("recording:prefs").size(), 1u);
    EXPECT_EQ(events.all().front().label, "main");

    // A stored camera that is gone is not chosen, nor any other; none at all: nothing.
    testsupport::write_text(config_file(), R"({"recording":{"camera_device":"Old Camera"}})");
    // The empty answer keeps the stale name from showing as chosen. The first listed camera is not
    // put in its place either.
    EXPECT_EQ(call("camera_devices").value()["picked"], "");
    screenrec::camera::set_devices_for_tests(screenrec::camera::FakeDevices{});
    EXPECT_EQ(call("camera_devices", {{"refresh", true}}).value(), (json{{"devices", json::array()}, {"picked", ""}}));
    // Takes the fake list away so that later tests do not see it.
    screenrec::camera::set_devices_for_tests(std::nullopt);
}

class CaptureMicrophones : public CaptureCommands {
protected:
    // A derived member is built after the base class, so env exists when the server starts, and
    // the server is gone before env is taken down.
    testsupport::SoundServer sound{env};
};

// Run on PulseAudio and on PipeWire's pulse server alike.
using CaptureMicrophonesOnServers = testsupport::OnBothSoundServers<CaptureMicrophones>;

TEST_P(CaptureMicrophonesOnServers, ListLeavesOutOutputMonitorsAndChecksTheChoice) {
    const auto out = call("mic_devices");
    ASSERT_TRUE(out.resolved()) << out.error();
    const auto devices = out.value()["devices"];
    ASSERT_FALSE(devices.empty());
    // The test microphone must come first in the list and be marked as the default.
    EXPECT_EQ(devices.front()["id"], testsupport::SoundServer::kMic);
    EXPECT_TRUE(devices.front()["default"].get<bool>());
    for (const auto& d : devices) EXPECT_EQ(d["id"].get<std::string>().find(".monitor"), std::string::npos) << d;
    EXPECT_EQ(out.value()["picked"], "");

    // Sound servers offer each output's own sound as a source named after it with ".monitor". Such
    // a source really exists here, yet choosing it must fail like an unknown id.
    const std::string monitor = std::string(testsupport::SoundServer::kOutput) + ".monitor";
    for (const std::string& bad : {std::string("VELMORA_TEST_MIC"), std::string("nothing"), monitor})
        EXPECT_EQ(call("rec_set_mic", {{"id", bad}}).error(), "такого микрофона нет") << bad;
    EXPECT_FALSE(std::filesystem::exists(config_file()));

    ASSERT_TRUE(call("rec_set_mic", {{"id", testsupport::SoundServer::kMic}}).resolved());
    EXPECT_EQ(call("mic_devices").value()["picked"], testsupport::SoundServer::kMic);
    // Unlike the camera command, this one accepts an empty id: it takes the choice back, and the
    // empty text is stored.
    ASSERT_TRUE(call("rec_set_mic", {{"id", ""}}).resolved());
    EXPECT_EQ(stored()["audio"]["mic_device_id"], "");
}

// The tone is played into the feed of the test microphone, so the whole path from sound server to
// panel event is under test.
TEST_P(CaptureMicrophonesOnServers, PanelMeterReadsATonePeakingAtOneHalf) {
    const auto tone = sound.tone(440, 20, 0.5);
    const auto player = sound.play(tone, testsupport::SoundServer::kMicFeed, "tone");
    ASSERT_TRUE(call("capture_open").resolved());
    const bool heard = testsupport::FakeApp::wait_until([&] {
        const auto levels = events.payloads("capture:mic_level");
        // Waits on the newest level, so quiet readings from before the tone arrived do no harm.
        // The match is exact: the meter has to report precisely 0.5 for a tone of that peak.
        return levels.size() >= 5 && levels.back()["level"] == 0.5;
    });
    EXPECT_TRUE(heard);
    for (const auto& e : events.all())
        if (e.name == "capture:mic_level") {
            EXPECT_EQ(e.label, "capture");
        }

    // Closing stops it: no level arrives afterwards.
    ASSERT_TRUE(call("capture_close").resolved());
    // Counted as soon as the close returns, and compared for equality later, so the command may
    // not return while the meter can still send a level.
    const auto after_close = events.payloads("capture:mic_level").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(events.payloads("capture:mic_level").size(), after_close);
    sound.stop_program(player);
}

TEST_F(CaptureMicrophones, MeterStaysOffWithTheMicrophoneSwitchOff) {
    ASSERT_TRUE(call("capture_set", {{"key", "mic"}, {"on", false}}).resolved());
    ASSERT_TRUE(call("capture_open").resolved());
    // That nothing is sent can only be shown by waiting; the meter opens in the background, so a
    // check right after the opening would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(events.payloads("capture:mic_level").empty());
    // Switched on while the panel shows: the meter comes up.
    ASSERT_TRUE(call("capture_set", {{"key", "mic"}, {"on", true}}).resolved());
    EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return !events.payloads("capture:mic_level").empty(); }));
}

TEST_P(CaptureMicrophonesOnServers, SystemMeterFollowsTheComputersSoundUntilStopped) {
    const auto player = sound.play(sound.tone(440, 20, 0.5), testsupport::SoundServer::kOutput, "tone");
    // A second start replaces the first: one emitter, so one level per 100 ms.
    ASSERT_TRUE(call("sys_monitor_start").resolved());
    const auto started = call("sys_monitor_start");
    ASSERT_TRUE(started.resolved()) << started.error();
    EXPECT_EQ(started.value(), json(nullptr));
    // Only a lower bound is asked for here, since the first readings may cover a part of the tone
    // or silence.
    const auto loud = [&] {
        const auto levels = events.payloads("sys:level");
        return !levels.empty() && levels.back()["level"].get<double>() > 0.45;
    };
    EXPECT_TRUE(testsupport::FakeApp::wait_until(loud));
    const auto before = events.payloads("sys:level").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto per_second = events.payloads("sys:level").size() - before;
    // One emitter gives about 10 levels in 1000 ms, and two would give about 20. The upper limit
    // of 12 therefore catches a first emitter left running, while the lower limit of 5 leaves room
    // for a slow machine.
    EXPECT_GE(per_second, 5u);
    EXPECT_LE(per_second, 12u);
    for (const auto& p : events.payloads("sys:level")) EXPECT_LE(p["level"].get<double>(), 1.0) << p;

    // Stopping: at most the one level the emitter was sleeping on follows.
    EXPECT_EQ(call("sys_monitor_stop").value(), json(nullptr));
    const auto after_stop = events.payloads("sys:level").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(events.payloads("sys:level").size(), after_stop + 1);
    // Stopping again when nothing runs is no error and gives null as well.
    EXPECT_EQ(call("sys_monitor_stop").value(), json(nullptr));
    sound.stop_program(player);
}

// Runs each TEST_P above once per server. The TEST_F on CaptureMicrophones is not repeated by
// this.
INSTANTIATE_TEST_SUITE_P(Servers, CaptureMicrophonesOnServers, testsupport::kBothSoundServers,
                         testsupport::sound_server_name);

}  // namespace
