// The detector's passes with their effects: the prompt, the automatic
// recording, its fallback to the prompt, "call:gone", and a recording that
// never outlives its program. Scripted activity, the fake clock, real settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "calls/detector.h"
#include "calls/sound_presence.h"
#include "lib/app_hooks.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using calls::AppAudioActivity;
using nlohmann::json;

constexpr AppAudioActivity kTalking{true, true, true};

class DetectorLoop : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        saved_hooks = lib::app_hooks();
        lib::app_hooks().show_recording_in_tray = [](lib::App&, const std::optional<std::string>&, bool) {};
    }
    void TearDown() override {
        std::this_thread::sleep_for(400ms);  // the pill's settle thread sees it shown and ends
        lib::app_hooks() = saved_hooks;
    }

    void settings(const json& calls_section) {
        testsupport::write_text(env.data_dir() / "config.json", json{{"calls", calls_section}}.dump());
    }
    // Passes 2 s apart for `seconds` with this activity.
    void run(int seconds) {
        for (int t = 0; t < seconds; t += 2) {
            app.fake_clock().advance(2s);
            detector.pass(1'700'000'000);
        }
    }
    // A starter that records: the slot holds a call recording of the program.
    calls::CallStarter recording_starter() {
        return [this](const std::string& name, const std::string& exe, bool) -> lib::Status {
            ++starts;
            std::lock_guard lock(state.active_lock);
            calls::ActiveRecording rec;
            rec.app = name;
            rec.exe = exe;
            rec.is_call = true;
            state.active = std::move(rec);
            return {};
        };
    }
    bool recording() {
        std::lock_guard lock(state.active_lock);
        return state.active.has_value();
    }
    // zoom.exe talking under its rule to record: its call is being recorded.
    void record_a_zoom_call() {
        starter = recording_starter();
        settings({{"enabled", true}, {"rules", {{"zoom.exe", "audio"}}}});
        run(22);
        activity["zoom.exe"] = kTalking;
        run(8);
        ASSERT_TRUE(recording());
    }

    lib::AppHooks saved_hooks;
    testsupport::FakeApp app;
    testsupport::EventRecorder events;
    calls::Calls state;
    std::map<std::string, AppAudioActivity> activity;
    int starts = 0;
    calls::CallStarter starter = [this](const std::string&, const std::string&, bool) -> lib::Status {
        ++starts;
        return lib::fail("звуковой сервер недоступен");
    };
    calls::Detector detector{state, app, [this] { return activity; },
                             [this](const std::string& n, const std::string& e, bool v) { return starter(n, e, v); }};
};

TEST_F(DetectorLoop, AskRulePromptsOnceAndTheEndClosesThePillWithCallGone) {
    settings({{"enabled", true}, {"rules", {{"zoom.exe", "ask"}}}});
    activity["zoom.exe"] = kTalking;
    run(4);
    EXPECT_TRUE(events.payloads("call:detected").empty()) << "announced before 6 s of sound";
    run(4);
    ASSERT_EQ(events.payloads("call:detected"),
              (std::vector<json>{{{"app", "Zoom"}, {"exe", "zoom.exe"}, {"ask", true}}}));
    ASSERT_EQ(app.built.size(), 1u);
    EXPECT_EQ(app.built[0].label, "call");
    EXPECT_EQ(app.built[0].url, "call.html");
    EXPECT_FALSE(app.built[0].focusable);
    EXPECT_EQ(state.current_status(), std::make_optional(std::make_pair(std::string("zoom.exe"), std::string("Zoom"))));
    run(20);
    EXPECT_EQ(events.payloads("call:detected").size(), 1u) << "asked twice in one call";

    activity.clear();
    run(14);
    EXPECT_TRUE(events.payloads("call:gone").empty()) << "ended before 5 + 12 s";
    run(6);
    EXPECT_EQ(events.payloads("call:gone"), (std::vector<json>{json::object()}));
    EXPECT_FALSE(app.window_visible("call").value_or(true));
    EXPECT_FALSE(state.current_status());
}

TEST_F(DetectorLoop, DisabledOrStringTrueDetectsNothing) {
    for (const json& enabled : {json(false), json(0.4), json("true")}) {
        settings({{"enabled", enabled}});
        activity["zoom.exe"] = kTalking;
        run(30);
        EXPECT_TRUE(events.payloads("call:detected").empty()) << enabled;
        EXPECT_FALSE(state.current_status()) << enabled;
    }
}

TEST_F(DetectorLoop, FailedAutomaticStartAsksWithTheErrorInstead) {
    settings({{"enabled", true}, {"rules", {{"zoom.exe", "audio"}}}});
    run(22);  // past the launch window, so the rule records rather than asks
    activity["zoom.exe"] = kTalking;
    run(8);
    EXPECT_EQ(starts, 1);
    const auto detected = events.payloads("call:detected");
    ASSERT_EQ(detected.size(), 1u);
    EXPECT_EQ(detected[0]["error"], "звуковой сервер недоступен");
    EXPECT_EQ(detected[0]["exe"], "zoom.exe");
    ASSERT_EQ(app.built.size(), 1u);
    EXPECT_EQ(app.built[0].label, "call");
}

TEST_F(DetectorLoop, AutomaticRecordingStopsWhenTheProgramLetsGo) {
    ASSERT_NO_FATAL_FAILURE(record_a_zoom_call());
    EXPECT_TRUE(events.payloads("call:detected").empty());
    activity.clear();
    run(20);
    EXPECT_FALSE(recording());
    EXPECT_TRUE(events.payloads("call:gone").empty()) << "a recorded call ends by its stop, not by call:gone";
}

// The sound server gone for longer than the end delay takes every program's
// hold of the microphone with it: the call's recording goes on, and its
// program has the whole delay from the server's return to take it again.
TEST_F(DetectorLoop, ARecordingOutlivesASoundServerOutageLongerThanTheEndDelay) {
    ASSERT_NO_FATAL_FAILURE(record_a_zoom_call());
    const auto sound = std::make_shared<calls::SoundPresence>(std::make_shared<calls::NoteSlot>());
    {
        std::lock_guard lock(state.active_lock);
        state.active->sound = sound;
    }
    auto microphone = sound->watch(audio_in::SourceKind::Mic);
    microphone.lost(true);
    activity.clear();
    run(20);
    EXPECT_TRUE(recording()) << "stopped while the server was gone";
    microphone.back();
    run(8);
    EXPECT_TRUE(recording()) << "stopped before the delay ran from the server's return";
    run(8);
    EXPECT_FALSE(recording()) << "a program that did not take the microphone again kept its recording";
}

// A recorded call that ends while its program still holds the microphone
// and the speakers goes on; the log says why it ended: a silent other side,
// or a program that let go of the microphone for a while as the other side talked.
TEST_F(DetectorLoop, ARecordedCallThatEndsWhileItsProgramHoldsGoesOnAndTheLogSaysWhy) {
    const struct {
        AppAudioActivity meanwhile;
        int seconds;
        const char* logged;
    } cases[] = {
            {{true, true, false}, 170, "INFO созвон zoom.exe: собеседник молчит 2+ мин, но программа держит звук"},
            {{false, true, true},
             14,
             "INFO созвон zoom.exe: программа отпускала микрофон или вывод, но снова держит их"},
    };
    starter = recording_starter();
    settings({{"enabled", true}, {"rules", {{"zoom.exe", "audio"}}}});
    run(22);
    for (const auto& c : cases) {
        activity["zoom.exe"] = kTalking;
        run(8);
        ASSERT_TRUE(recording()) << c.logged;
        activity["zoom.exe"] = c.meanwhile;
        run(c.seconds);
        activity["zoom.exe"] = kTalking;
        run(10);
        EXPECT_TRUE(recording()) << c.logged;
        EXPECT_EQ(testsupport::log_entries_starting(c.logged).size(), 1u) << testsupport::log_text();
    }
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон zoom.exe: собеседник молчит").size(), 1u);
}

TEST_F(DetectorLoop, EachRecordingRuleAsksForItsOwnStart) {
    std::vector<bool> asked;
    starter = [&asked](const std::string&, const std::string&, bool with_video) -> lib::Status {
        asked.push_back(with_video);
        return {};
    };
    settings({{"enabled", true}, {"rules", {{"zoom.exe", "audio"}, {"discord.exe", "video"}}}});
    run(22);
    activity["zoom.exe"] = kTalking;
    run(8);
    activity.clear();
    run(20);
    activity["discord.exe"] = kTalking;
    run(8);
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    EXPECT_TRUE(events.payloads("call:detected").empty());
}

TEST_F(DetectorLoop, RecordingOfAReplacedCallStillStopsWhenItsProgramLetsGo) {
    starter = recording_starter();
    settings({{"enabled", true}, {"rules", {{"zoom.exe", "audio"}, {"discord.exe", "ask"}}}});
    run(22);
    activity["zoom.exe"] = kTalking;
    run(8);
    ASSERT_TRUE(recording());
    activity["discord.exe"] = kTalking;  // sorts first: becomes the current call
    run(8);
    ASSERT_EQ(state.current_status()->first, "discord.exe");
    activity.erase("zoom.exe");
    run(24);
    EXPECT_FALSE(recording()) << "zoom's recording outlived zoom";
    EXPECT_EQ(state.current_status()->first, "discord.exe");
}

TEST_F(DetectorLoop, UserAddedProgramWithoutExeIsDetected) {
    settings({{"enabled", true}, {"rules", {{"myapp.exe", "ask"}}}});
    activity["myapp.exe"] = kTalking;
    run(8);
    ASSERT_EQ(events.payloads("call:detected").size(), 1u);
    EXPECT_EQ(events.payloads("call:detected")[0]["app"], "Myapp");
}

}  // namespace
