// Who holds the microphone and the speakers, on a private PulseAudio server
// with the server's player copied under call programs' names; and the one
// name form a probe name takes before it meets the rules.
#include "calls/call_detect.h"

#include <gtest/gtest.h>

#include <thread>

#include "calls/detector.h"
#include "calls/rules.h"
#include "lib/app_hooks.h"
#include "platform/sound_in.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::SoundServer;

TEST(CallNameForm, ProbeNamesMeetStoredRulesInOneForm) {
    const struct {
        const char* probe;
        const char* stored;  // as a page sent it to set_call_rule
        const char* key;
        bool watched;
    } cases[] = {
            {"zoom", "zoom.exe", "zoom.exe", true},      {"tool.bin", "tool.bin", "tool.bin.exe", true},
            {"myapp", "MyApp", "myapp.exe", true},       {"myapp", "myapp.exe", "myapp.exe", true},
            {"Zoom.EXE", "zoom.exe", "zoom.exe", true},  {"telegram-desktop", "telegram.exe", "telegram.exe", true},
            {"Discord", "discord", "discord.exe", true}, {"teams-for-linux", "teams.exe", "teams.exe", true},
            {"myapp", "otherapp", "myapp.exe", false},
    };
    for (const auto& c : cases) {
        const std::string key = call_detect::exe_key(c.probe);
        EXPECT_EQ(key, c.key) << c.probe;
        config::Config settings = json::object();
        calls::save_rules(settings, *calls::normalize_exe_list({c.stored}), calls::CallRule::Audio);
        EXPECT_EQ(calls::rule_for_exe(settings, key) == calls::CallRule::Audio, c.watched)
                << c.probe << " / " << c.stored;
    }
    EXPECT_TRUE(call_detect::is_browser_exe(call_detect::exe_key("firefox-esr")));
    EXPECT_FALSE(call_detect::is_browser_exe(call_detect::exe_key("zoom")));
    EXPECT_TRUE(call_detect::is_non_call_app(call_detect::exe_key("obs")));
    EXPECT_FALSE(call_detect::is_non_call_app(call_detect::exe_key("obs-studio")));
}

class SoundSessions : public testsupport::TempEnvTest {
protected:
    SoundServer server{env};

    // Plays `wav` and records the microphone, both as `program`; the two pids.
    std::vector<pid_t> talk(const std::filesystem::path& wav, const std::string& program) {
        return {listen(program, SoundServer::kMic), server.play(wav, SoundServer::kOutput, program)};
    }
    pid_t listen(const std::string& program, const std::string& mic) {
        return server.run_shell("exec $PLAYER --record --device=" + mic + " >/dev/null", program);
    }
    // Probes until `done` holds (at most 10 s); the last answer.
    static call_detect::Activity probe_until(const std::function<bool(const call_detect::Activity&)>& done) {
        call_detect::Activity seen;
        for (int i = 0; i < 50; ++i) {
            seen = call_detect::active_call_apps();
            if (done(seen)) break;
            std::this_thread::sleep_for(200ms);
        }
        return seen;
    }
};

bool flags_are(const call_detect::Activity& a, const std::string& exe, bool mic, bool speaker, bool audible) {
    const auto it = a.find(exe);
    return it != a.end() && it->second.mic == mic && it->second.speaker == speaker && it->second.audible == audible;
}

// The call program records the microphone and plays nothing.
bool zoom_holds_only_the_mic(const call_detect::Activity& a) { return flags_are(a, "zoom.exe", true, false, false); }

TEST_F(SoundSessions, ProgramsAreSeenUnderTheirKeysWithTheirDevicesAndLoudness) {
    talk(server.tone(440, 30, 0.5), "zoom");
    server.play(server.tone(440, 30, 0.0), SoundServer::kOutput, "myapp");
    listen("tool.bin", SoundServer::kMic);
    listen("obs", SoundServer::kMic);
    // This process on the microphone is never a call program.
    platform::SoundInRequest own;
    own.deadline = std::chrono::steady_clock::now() + 5s;
    auto own_mic = platform::open_sound_in(own);
    ASSERT_TRUE(own_mic);

    const auto seen = probe_until([](const call_detect::Activity& a) {
        return flags_are(a, "zoom.exe", true, true, true) && a.count("myapp.exe") && a.count("tool.bin.exe");
    });
    EXPECT_TRUE(flags_are(seen, "zoom.exe", true, true, true));
    EXPECT_TRUE(flags_are(seen, "myapp.exe", false, true, false)) << "silence counted as audible";
    EXPECT_TRUE(flags_are(seen, "tool.bin.exe", true, false, false));
    EXPECT_EQ(seen.size(), 3u) << "obs or this process listed";

    config::Config settings = json::object();
    calls::remove_apps(settings, {"zoom.exe"});
    EXPECT_EQ(call_detect::mic_processes(json::object(), seen),
              (json::array({{{"exe", "tool.bin.exe"}, {"title", "Tool.bin"}, {"known", false}},
                            {{"exe", "zoom.exe"}, {"title", "Zoom"}, {"known", true}}})));
    EXPECT_EQ(call_detect::mic_processes(settings, seen)[1]["known"], false) << "a removed program is still known";
}

// Processors kept busy while it lives, as on a loaded machine: as many as the
// tests may take at once.
class BusyProcessors {
public:
    BusyProcessors() {
        for (unsigned i = 0; i < 4; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load()) {
                }
            });
    }
    ~BusyProcessors() {
        stop_.store(true);
        for (auto& t : spinners_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// A playing call is heard on each first look, however busy the machine.
TEST_F(SoundSessions, PlayingStreamIsAudibleOnEveryLookOfABusyMachine) {
    server.play(server.tone(440, 60, 0.5), SoundServer::kOutput, "zoom");
    BusyProcessors busy;
    int heard = 0;
    for (int look = 0; look < 20; ++look) {
        const auto seen = call_detect::active_call_apps();
        heard += flags_are(seen, "zoom.exe", false, true, true);
    }
    EXPECT_EQ(heard, 20);
}

TEST_F(SoundSessions, DeviceIsNamedOnlyWhenTheProgramAvoidsTheDefault) {
    server.add_mic("velmora_second");
    listen("slack", "velmora_second");
    listen("zoom", SoundServer::kMic);
    listen("zoom", "velmora_second");
    probe_until([](const call_detect::Activity& a) { return a.count("slack.exe") && a.count("zoom.exe"); });
    std::this_thread::sleep_for(300ms);  // zoom's second stream too
    EXPECT_EQ(call_detect::app_endpoint_id("slack.exe", call_detect::Flow::Capture), "velmora_second");
    EXPECT_EQ(call_detect::app_endpoint_id("zoom.exe", call_detect::Flow::Capture), std::nullopt);
    EXPECT_EQ(call_detect::app_endpoint_id("discord.exe", call_detect::Flow::Capture), std::nullopt);
}

// The only microphone unplugged: the server moves the call program's stream
// onto what is left, an output's monitor, and the program still holds the
// microphone until it ends its stream; a program that records a monitor from
// the start never held one.
using SoundSessionsOnServers = testsupport::OnBothSoundServers<SoundSessions>;

TEST_P(SoundSessionsOnServers, AStreamTheServerMovedOntoAMonitorStillHoldsTheMicrophone) {
    const pid_t call = listen("zoom", SoundServer::kMic);
    listen("recorder", std::string(SoundServer::kOutput) + ".monitor");
    auto seen = probe_until(zoom_holds_only_the_mic);
    ASSERT_TRUE(zoom_holds_only_the_mic(seen));
    EXPECT_FALSE(seen.count("recorder.exe"));
    server.remove_mic();
    const auto gone = [&] {
        return server.pactl({"list", "short", "sources"}).find(std::string(SoundServer::kMic) + "\t") ==
               std::string::npos;
    };
    for (int i = 0; i < 50 && !gone(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(gone());
    // The server moves the stream a moment after.
    std::this_thread::sleep_for(500ms);
    for (int look = 0; look < 3; ++look) {
        seen = call_detect::active_call_apps();
        EXPECT_TRUE(zoom_holds_only_the_mic(seen)) << look;
        EXPECT_FALSE(seen.count("recorder.exe")) << look;
    }
    server.stop_program(call);
    seen = probe_until([](const call_detect::Activity& a) { return !a.count("zoom.exe"); });
    EXPECT_FALSE(seen.count("zoom.exe"));
}

// Whether the server lists a recording stream of `program` now.
bool records(SoundServer& server, const std::string& program) {
    return server.pactl({"list", "source-outputs"}).find("application.process.binary = \"" + program + "\"") !=
           std::string::npos;
}

// A program that once held the microphone and now records an output's
// monitor with a new stream holds no microphone, even with none left: only a
// stream that was on a microphone does.
TEST_P(SoundSessionsOnServers, ANewStreamOnAMonitorHoldsNoMicrophoneWhateverItsProgramHeldBefore) {
    const pid_t call = listen("zoom", SoundServer::kMic);
    ASSERT_TRUE(zoom_holds_only_the_mic(probe_until(zoom_holds_only_the_mic)));
    server.stop_program(call);
    ASSERT_FALSE(probe_until([](const call_detect::Activity& a) { return !a.count("zoom.exe"); }).count("zoom.exe"));
    server.remove_mic();
    listen("zoom", std::string(SoundServer::kOutput) + ".monitor");
    for (int i = 0; i < 100 && !records(server, "zoom"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(records(server, "zoom"));
    for (int look = 0; look < 3; ++look) EXPECT_FALSE(call_detect::active_call_apps().count("zoom.exe")) << look;
}

// A restarted server drops every stream; the call program records again at
// once and its microphone goes before any look saw the new stream on it, so
// the server puts it on a monitor: that stream still holds the microphone
// while there is none; a program never seen on a microphone does not.
TEST_P(SoundSessionsOnServers, AfterARestartTheCallProgramsStreamMovedOntoAMonitorStillHoldsTheMicrophone) {
    listen("zoom", SoundServer::kMic);
    ASSERT_TRUE(zoom_holds_only_the_mic(probe_until(zoom_holds_only_the_mic)));
    server.restart();
    listen("zoom", SoundServer::kMic);
    listen("recorder", std::string(SoundServer::kOutput) + ".monitor");
    const auto both = [&] { return records(server, "zoom") && records(server, "recorder"); };
    for (int i = 0; i < 100 && !both(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(both());
    server.remove_mic();
    // The server moves the stream a moment after.
    std::this_thread::sleep_for(500ms);
    for (int look = 0; look < 3; ++look) {
        const auto seen = call_detect::active_call_apps();
        EXPECT_TRUE(zoom_holds_only_the_mic(seen)) << look;
        EXPECT_FALSE(seen.count("recorder.exe")) << look;
    }
}

// The same when the server goes twice and a look met it between the two
// before the call program recorded again, the second time for longer than a
// program takes to record again once its server is back: the program is
// still carried.
TEST_P(SoundSessionsOnServers, AProgramSeenBeforeTwoRestartsStillHoldsTheMicrophoneOnAMonitor) {
    listen("zoom", SoundServer::kMic);
    ASSERT_TRUE(zoom_holds_only_the_mic(probe_until(zoom_holds_only_the_mic)));
    server.restart();
    EXPECT_FALSE(call_detect::active_call_apps().count("zoom.exe")) << "the restart left a stream";
    server.restart(21s);
    listen("zoom", SoundServer::kMic);
    for (int i = 0; i < 100 && !records(server, "zoom"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(records(server, "zoom"));
    server.remove_mic();
    // The server moves the stream a moment after.
    std::this_thread::sleep_for(500ms);
    for (int look = 0; look < 3; ++look) EXPECT_TRUE(zoom_holds_only_the_mic(call_detect::active_call_apps())) << look;
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundSessionsOnServers, testsupport::kBothSoundServers,
                         testsupport::sound_server_name);

class CallEndToEnd : public SoundSessions {
protected:
    void SetUp() override {
        saved_hooks = lib::app_hooks();
        lib::app_hooks().show_recording_in_tray = [](lib::App&, const std::optional<std::string>&, bool) {};
    }
    void TearDown() override {
        std::this_thread::sleep_for(400ms);  // the pill's settle thread ends
        lib::app_hooks() = saved_hooks;
    }
    void rules(const json& rules) {
        testsupport::write_text(env.data_dir() / "config.json",
                                json{{"calls", {{"enabled", true}, {"rules", rules}}}}.dump());
    }
    void passes(int seconds) {
        for (int t = 0; t < seconds; t += 2) {
            app.fake_clock().advance(2s);
            detector.pass(1'700'000'000);
        }
    }
    bool recording() {
        std::lock_guard lock(state.active_lock);
        return state.active.has_value();
    }
    // The server has taken both of the program's streams and hears it.
    static void heard_talking(const std::string& exe) {
        ASSERT_TRUE(flags_are(
                probe_until([&](const call_detect::Activity& a) { return flags_are(a, exe, true, true, true); }), exe,
                true, true, true));
    }

    lib::AppHooks saved_hooks;
    testsupport::FakeApp app;
    testsupport::EventRecorder events;
    calls::Calls state;
    std::vector<std::string> started;
    calls::Detector detector{state, app, call_detect::active_call_apps,
                             [this](const std::string& name, const std::string& exe, bool) -> lib::Status {
                                 started.push_back(name + "/" + exe);
                                 std::lock_guard lock(state.active_lock);
                                 calls::ActiveRecording rec;
                                 rec.exe = exe;
                                 rec.is_call = true;
                                 state.active = std::move(rec);
                                 return {};
                             }};
};

TEST_F(CallEndToEnd, RenamedPlayerIsPromptedAndThePillGoesWithIt) {
    rules({{"zoom.exe", "ask"}});
    const auto zoom = talk(server.tone(440, 60, 0.5), "zoom");
    heard_talking("zoom.exe");
    passes(8);
    ASSERT_EQ(events.payloads("call:detected"),
              (std::vector<json>{{{"app", "Zoom"}, {"exe", "zoom.exe"}, {"ask", true}}}));
    ASSERT_EQ(app.built.size(), 1u);
    EXPECT_EQ(app.built[0].label, "call");
    for (const pid_t pid : zoom) server.stop_program(pid);
    passes(20);
    EXPECT_EQ(events.payloads("call:gone").size(), 1u);
    EXPECT_FALSE(app.window_visible("call").value_or(true));
}

TEST_F(CallEndToEnd, RenamedPlayerIsRecordedAndStoppedWhenItLetsGo) {
    rules({{"zoom.exe", "audio"}});
    passes(22);  // detection began before the call
    const auto zoom = talk(server.tone(440, 60, 0.5), "zoom");
    heard_talking("zoom.exe");
    passes(8);
    EXPECT_EQ(started, std::vector<std::string>{"Zoom/zoom.exe"});
    EXPECT_TRUE(events.payloads("call:detected").empty());
    ASSERT_TRUE(recording());
    for (const pid_t pid : zoom) server.stop_program(pid);
    passes(20);
    EXPECT_FALSE(recording());
    EXPECT_TRUE(events.payloads("call:gone").empty());
}

}  // namespace
