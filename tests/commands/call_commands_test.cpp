/*
 * Drives the call commands through the dispatcher and checks what they leave behind: the answer,
 * config.json, events, tray calls, and the bounds and visibility of the pill in a fake app. The
 * Calls state, the app hooks and the current app are shared by the whole process, so the fixture
 * sets them up before a test and clears or restores them afterwards. Tests put a detected program
 * or a running recording straight into that state and then call the commands that act on it. The
 * region state and the pending pill value are shared too, but the tests that set them clear them
 * themselves.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <string>

#include "calls/call_window.h"
#include "calls/calls.h"
#include "config/config.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "regionframe/state.h"
#include "sounds/sounds.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

class CallCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // The Calls object is registered once and then kept for the process, which is why TearDown
        // empties its fields instead of replacing it.
        if (!lib::states().has<calls::Calls>()) lib::states().manage(std::make_shared<calls::Calls>());
        saved_hooks = lib::app_hooks();
        lib::app_hooks().show_recording_in_tray = [](lib::App&, const std::optional<std::string>&, bool) {};
        // This hook captures the fixture, and set_app is given the address of its member. Both
        // must be undone in TearDown, or they would point at a destroyed object in the next test.
        lib::app_hooks().show_pause_in_tray = [this](bool paused) { tray_pauses.push_back(paused); };
        lib::set_app(&app);
        app.add_window("call");
        app.show_window("call");
    }
    void TearDown() override {
        // gtest runs TearDown after a failed ASSERT as well, so a test that stops halfway does not
        // hand its recording or detected program to the next one.
        auto& calls = state();
        calls.active.reset();
        calls.detected.reset();
        calls.dismissed_app.reset();
        calls.last_saved.reset();
        lib::set_app(nullptr);
        lib::app_hooks() = saved_hooks;
    }
    static calls::Calls& state() { return lib::states().get<calls::Calls>(); }
    // A running recording. Its stop would play a cue on a thread of its own
    // that reads the environment while the next test rewrites it: the cues
    // are switched off.
    static void record() {
        // A failed ASSERT leaves this function but not the calling test, which would then go on
        // without an active recording.
        ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "sounds.enabled", 0); }));
        calls::ActiveRecording rec;
        rec.app = "Zoom";
        rec.exe = "zoom.exe";
        rec.is_call = true;
        rec.started = std::chrono::steady_clock::now();
        state().active = std::move(rec);
    }
    lib::AppHooks saved_hooks;
    testsupport::FakeApp app;
    testsupport::EventRecorder events;
    std::vector<bool> tray_pauses;
    fs::path config_file() const { return env.data_dir() / "config.json"; }
    json stored() const { return json::parse(testsupport::read_text(config_file())); }
    // Gives a JSON null when the program is not listed, so a test can compare the result with
    // nullptr to prove its absence.
    static json row(const json& status, const std::string& exe) {
        for (const auto& r : status["known_apps"])
            if (r["exe"] == exe) return r;
        return nullptr;
    }
};

TEST_F(CallCommands, SetRuleStoresTheNormalFormAndAnswersTheStatus) {
    // The spellings fold into one key: " Zoom " is trimmed, lower-cased and given its ending,
    // "ZOOM.EXE" becomes the same name, and the empty one is dropped. Setting a rule also switches
    // the program on under "apps".
    const auto out = call_command("set_call_rule", {{"exes", {" Zoom ", "ZOOM.EXE", ""}}, {"rule", "audio"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(row(out.value(), "zoom.exe"), json({{"exe", "zoom.exe"},
                                                  {"title", "Zoom"},
                                                  {"on", true},
                                                  {"rule", "audio"},
                                                  {"snoozed_until", nullptr}}));
    EXPECT_EQ(stored()["calls"]["rules"], json({{"zoom.exe", "audio"}}));
    EXPECT_EQ(stored()["calls"]["apps"], json({{"zoom.exe", true}}));
}

TEST_F(CallCommands, RefusalsChangeNothing) {
    // The cases also fix the order of the checks. The first has both an empty list and an unknown
    // rule, and the rule is what gets reported. The second repeats one name 65 times, so the limit
    // applies to the list as sent, before duplicates are folded.
    const std::pair<json, const char*> cases[] = {
            {{{"exes", json::array()}, {"rule", "Audio"}}, "неизвестное правило: Audio"},
            {{{"exes", std::vector<std::string>(65, "a")}, {"rule", "ask"}}, "слишком много программ"},
            {{{"exes", {" "}}, {"rule", "ask"}}, "не указана программа"},
    };
    for (const auto& [args, text] : cases) {
        const auto out = call_command("set_call_rule", args);
        EXPECT_EQ(out.error(), text) << args.dump();
    }
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_EQ(call_command("remove_call_app", {{"exes", {"\t"}}}).error(), "не указана программа");
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(CallCommands, RemovedProgramsLeaveTheListUntilGivenARuleAgain) {
    // Removed twice under two spellings, yet stored once below.
    ASSERT_TRUE(call_command("remove_call_app", {{"exes", {"Zoom"}}}).resolved());
    const auto out = call_command("remove_call_app", {{"exes", {"zoom.exe"}}});
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(row(out.value(), "zoom.exe"), nullptr);
    EXPECT_EQ(stored()["calls"]["removed"], json({"zoom.exe"}));
    const auto back = call_command("set_call_rule", {{"exes", {"zoom"}}, {"rule", "video"}});
    ASSERT_TRUE(back.resolved());
    EXPECT_EQ(row(back.value(), "zoom.exe")["rule"], "video");
    // Giving a rule takes the program off the removed list again, and the list stays in the file
    // as an empty array.
    EXPECT_EQ(stored()["calls"]["removed"], json::array());
}

TEST_F(CallCommands, AnUnreadableSettingsFileIsReportedAndKept) {
    // A folder cannot be read as a file even by root, which makes the read fail whoever runs the
    // tests. The command must then refuse and leave what is there, not write fresh settings in its
    // place.
    fs::create_directories(config_file());  // a folder where the file should be
    const auto out = call_command("set_call_rule", {{"exes", {"zoom"}}, {"rule", "ask"}});
    EXPECT_EQ(out.error().rfind("config.json сейчас не читается (", 0), 0u) << out.error();
    EXPECT_TRUE(fs::is_directory(config_file()));
}

TEST_F(CallCommands, ProgramFileNamesFromTheDialog) {
    // The last path component is lower-cased and gets ".exe" if it lacks it. A byte that is not
    // valid UTF-8 comes back as the replacement character. The literals are split before "app"
    // because the letter a is a hex digit and would be taken into the escape.
    const std::pair<const char*, const char*> named[] = {
            {"/opt/zoom/Zoom.exe", "zoom.exe"},
            {"/usr/bin/Telegram", "telegram.exe"},
            {"/usr/bin/\xff"
             "app",
             "\xef\xbf\xbd"
             "app.exe"},
    };
    for (const auto& [path, exe] : named)
        EXPECT_EQ(call_command("call_app_id_for_path", {{"path", path}}).value(), exe);
    // None of these leaves a usable name: there is no last component, or it is blank.
    for (const char* path : {"", "/", "/usr/bin/ "})
        EXPECT_EQ(call_command("call_app_id_for_path", {{"path", path}}).error(), "не разобрал имя программы") << path;
}

TEST_F(CallCommands, PauseAndResumeAreIdempotent) {
    EXPECT_EQ(call_command("calls_set_paused", {{"paused", true}}).error(), "Запись не идёт.");
    EXPECT_TRUE(events.payloads("call:paused").empty());
    record();
    // Four calls but two changes of state. The repeated ones succeed quietly, so there are two
    // events, two tray updates and a single stored pause.
    for (const bool paused : {true, true, false, false})
        EXPECT_TRUE(call_command("calls_set_paused", {{"paused", paused}}).resolved());
    const auto sent = events.payloads("call:paused");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["paused"], true);
    EXPECT_EQ(sent[1]["paused"], false);
    EXPECT_EQ(tray_pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(state().active->pauses->value.size(), 1u);
    EXPECT_EQ(call_command("calls_status").value()["paused"], false);
}

TEST_F(CallCommands, SnoozeChecksThePeriodFirstAndStoresOnlyForADetectedCall) {
    // Nothing is detected yet, so these errors show that the period is checked before the state is
    // looked at. Matching is case-sensitive: "Hour" is refused.
    for (const char* period : {"week", "Hour", ""})
        EXPECT_EQ(call_command("calls_snooze", {{"period", period}}).error(), "неизвестный срок паузы") << period;
    EXPECT_TRUE(call_command("calls_snooze", {{"period", "hour"}}).resolved());
    EXPECT_FALSE(fs::exists(config_file())) << "nothing detected, nothing stored";
    // value_or(true) makes an unknown window count as visible, so a missing pill cannot pass for a
    // hidden one.
    EXPECT_FALSE(app.window_visible("call").value_or(true));

    // This program is known by two names, and the snooze is stored under both with the same end
    // time. Otherwise the call could be noticed again under the other name.
    state().detected = {{"ms-teams.exe", "Teams"}};
    // Taken before the command, so the lower bound holds even if the clock ticks over in between.
    const auto before = std::time(nullptr);
    ASSERT_TRUE(call_command("calls_snooze", {{"period", "hour"}}).resolved());
    const auto snooze = stored()["calls"]["snooze"];
    EXPECT_EQ(snooze.size(), 2u) << snooze;
    EXPECT_GE(snooze["teams.exe"].get<std::int64_t>(), before + 3600);
    EXPECT_EQ(snooze["teams.exe"], snooze["ms-teams.exe"]);
    EXPECT_FALSE(state().dismissed_app);

    // "never" writes no end time but an "off" rule for both names. It also marks the program as
    // dismissed, which the hourly snooze above did not.
    ASSERT_TRUE(call_command("calls_snooze", {{"period", "never"}}).resolved());
    EXPECT_EQ(stored()["calls"]["rules"], json({{"teams.exe", "off"}, {"ms-teams.exe", "off"}}));
    EXPECT_EQ(state().dismissed_app, "ms-teams.exe");
}

TEST_F(CallCommands, TodayEndsAtTheNextLocalMidnight) {
    env.set_env("TZ", "Europe/Moscow");
    // The C library takes over a changed TZ when tzset is called, so it is needed here and again
    // after the variable is put back.
    tzset();
    state().detected = {{"zoom.exe", "Zoom"}};
    ASSERT_TRUE(call_command("calls_snooze", {{"period", "today"}}).resolved());
    const auto until = stored()["calls"]["snooze"]["zoom.exe"].get<std::int64_t>();
    // Moscow is three hours ahead of UTC, so its midnight is 21:00 UTC, or 75600 seconds into the
    // UTC day. Adding 10800 gives 86400, a whole day with remainder 0.
    EXPECT_EQ((until + 3 * 3600) % 86400, 0) << "not a Moscow midnight";
    EXPECT_GT(until, std::time(nullptr));
    EXPECT_LE(until, std::time(nullptr) + 86400);
    env.set_env("TZ", std::nullopt);
    tzset();
}

TEST_F(CallCommands, DismissMarksTheDetectedProgramOnlyWithoutARecording) {
    state().detected = {{"zoom.exe", "Zoom"}};
    record();
    ASSERT_TRUE(call_command("calls_dismiss").resolved());
    EXPECT_FALSE(state().dismissed_app);
    EXPECT_TRUE(app.window_visible("call").value_or(false)) << "the pill of a running recording stays";
    // Cleared directly instead of through calls_stop, so the second dismissal differs from the
    // first in nothing but the missing recording.
    state().active.reset();
    ASSERT_TRUE(call_command("calls_dismiss").resolved());
    EXPECT_EQ(state().dismissed_app, "zoom.exe");
    EXPECT_FALSE(app.window_visible("call").value_or(true));
}

TEST_F(CallCommands, SwitchingDetectionOffStopsTheRecordingAndPutsThePillAway) {
    record();
    const auto on = call_command("set_calls_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.resolved());
    EXPECT_EQ(on.value()["enabled"], true);
    EXPECT_TRUE(state().active) << "switching on touches only the setting";
    // Switching off does more than store the setting: the recording ends and the pill is hidden,
    // while switching on above left both alone.
    const auto off = call_command("set_calls_enabled", {{"enabled", false}});
    ASSERT_TRUE(off.resolved());
    EXPECT_EQ(stored()["calls"]["enabled"], false);
    EXPECT_FALSE(state().active);
    EXPECT_FALSE(app.window_visible("call").value_or(true));
}

TEST_F(CallCommands, StartDuringARecordingLeavesItAlone) {
    record();
    // The blank name is not what gets reported, so a running recording is checked for first.
    EXPECT_EQ(call_command("calls_start", {{"appName", "   "}}).error(), "запись уже идёт");
    EXPECT_EQ(call_command("calls_start_video").error(), "запись уже идёт") << "video start hid the failure";
    EXPECT_EQ(state().active->app, "Zoom");
    ASSERT_TRUE(call_command("calls_stop").resolved());
    EXPECT_FALSE(state().active);
}

TEST_F(CallCommands, PillPositionIsSavedOnlyForTheCallersOwnPill) {
    // The third argument of call_command is the page that makes the call. A position is stored if
    // that page is the pill it names.
    const auto from = [](const char* label) { return std::make_shared<testsupport::FakeWebview>(label); };
    EXPECT_TRUE(call_command("overlay_save_pos", {{"label", "call"}, {"x", 100}, {"y", 200}}, from("call")).resolved());
    // The refused positions still resolve, without an error: another pill's label, a page that is
    // no pill, and an x of -10001, which is out of range. Comparing the whole "overlay" object
    // below shows that none of them left a key.
    EXPECT_TRUE(
            call_command("overlay_save_pos", {{"label", "dictation"}, {"x", 1}, {"y", 2}}, from("call")).resolved());
    EXPECT_TRUE(call_command("overlay_save_pos", {{"label", "main"}, {"x", 1}, {"y", 2}}, from("main")).resolved());
    EXPECT_TRUE(
            call_command("overlay_save_pos", {{"label", "call"}, {"x", -10001}, {"y", 2}}, from("call")).resolved());
    EXPECT_EQ(stored()["overlay"], json({{"call_pos", {100, 200}}}));
}

TEST_F(CallCommands, CallPillBesideARecordedRegionKeepsItsSavedPlace) {
    const auto from = [](const char* label) { return std::make_shared<testsupport::FakeWebview>(label); };
    EXPECT_TRUE(call_command("overlay_save_pos", {{"label", "call"}, {"x", 100}, {"y", 200}}, from("call")).resolved());
    // While a region is recorded the call pill stands beside it, so its position there must not
    // replace the saved one. The dictation pill is not affected and is saved as usual.
    regionframe::set_state(regionframe::RegionState{1, 300, 300, 640, 480});
    EXPECT_TRUE(call_command("overlay_save_pos", {{"label", "call"}, {"x", 500}, {"y", 790}}, from("call")).resolved());
    EXPECT_TRUE(call_command("overlay_save_pos", {{"label", "dictation"}, {"x", 7}, {"y", 8}}, from("dictation"))
                        .resolved());
    // TearDown does not clear the region, so a test that sets one has to. From here on the call
    // pill's position is saved again.
    regionframe::set_state(std::nullopt);
    EXPECT_EQ(stored()["overlay"], json({{"call_pos", {100, 200}}, {"dictation_pos", {7, 8}}}));
    EXPECT_TRUE(call_command("overlay_save_pos", {{"label", "call"}, {"x", 40}, {"y", 50}}, from("call")).resolved());
    EXPECT_EQ(stored()["overlay"]["call_pos"], json({40, 50}));
}

TEST_F(CallCommands, ThePillGrowsAndShrinksUpwardsThroughItsLayouts) {
    // The right and bottom edges stay fixed, here at 1500 + 332 = 1832 and 900 + 56 = 956.
    // Expanded to 380 by 320, the pill moves to x = 1832 - 380 = 1452 and y = 956 - 320 = 636, and
    // collapsing brings it back.
    app.bounds["call"] = {1500, 900, 332, 56};
    const struct {
        json args;
        lib::ScreenRect bounds;
    } steps[] = {
            {{{"expanded", true}}, {1452, 636, 380, 320}},
            {{{"expanded", false}}, {1500, 900, 332, 56}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(call_command("call_set_expanded", step.args).resolved());
        EXPECT_EQ(app.bounds["call"], step.bounds) << step.args;
    }
    record();
    ASSERT_TRUE(call_command("calls_stop").resolved());
    // Stopping switches to a layout 84 high and the warning to one 104 high. The bottom edge is
    // still 956 in both: 872 + 84 and 852 + 104.
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{1452, 872, 380, 84}));
    calls::update_call_window(app, calls::CallWindowLayout::Warning);
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{1452, 852, 380, 104}));
    EXPECT_EQ(call_command("call_set_expanded", {{"expanded", "yes"}}).resolved(), false);
}

// A pill at the left edge of its monitor's work area: a warning wider than
// the bar stays on the monitor, and the bar comes back where it was, each time.
TEST_F(CallCommands, AWarningAtTheMonitorsEdgeLeavesTheBarWhereItWas) {
    app.monitor_areas = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1064}, 1.0, true}};
    // The bar's right edge is 340, so a warning 380 wide would start at -40 and is pushed to 0.
    // Collapsing from there by the right edge alone would give 380 - 332 = 48, so the bar's
    // earlier place has to be remembered. The second round shows that it does not drift.
    const lib::ScreenRect bar{8, 1008, 332, 56};
    app.bounds["call"] = bar;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        calls::update_call_window(app, calls::CallWindowLayout::Warning);
        EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{0, 960, 380, 104}));
        calls::update_call_window(app, calls::CallWindowLayout::Collapsed);
        EXPECT_EQ(app.bounds["call"], bar);
    }
    // Dragged elsewhere meanwhile, it is taken from where it was put.
    calls::update_call_window(app, calls::CallWindowLayout::Warning);
    // The remembered place counts only while the pill is where the layout put it. After this move
    // the edges decide again: 1200 + 380 - 332 = 1248 and 500 + 104 - 56 = 548.
    app.bounds["call"] = {1200, 500, 380, 104};
    calls::update_call_window(app, calls::CallWindowLayout::Collapsed);
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{1248, 548, 332, 56}));
}

// Beside a recorded region the pill is placed anew at every layout, below the
// region or above it where there is no room, never over it, centred on the
// region where it comes and keeping its right edge while it only changes its
// size; a hidden pill only takes its size.
TEST_F(CallCommands, ThePillStaysBesideTheRecordedRegionThroughItsLayouts) {
    // The region spans 400 to 1360 across and 400 to 800 down, with its centre at 880. The bar is
    // 240 wide here, so it starts at 880 - 120 = 760, and y = 803 leaves a gap of 3. Expanded, it
    // keeps the right edge 1000, hence x = 620, and goes above the region: 400 - 3 - 320 = 77.
    const lib::ScreenRect region{400, 400, 960, 400};
    regionframe::set_state(regionframe::RegionState{1, region.x, region.y, 960, 400});
    app.bounds["call"] = {1500, 900, 332, 56};
    const struct {
        json args;
        lib::ScreenRect bounds;
    } steps[] = {
            {{{"expanded", false}}, {760, 803, 240, 56}},
            {{{"expanded", true}}, {620, 77, 380, 320}},
            {{{"expanded", false}}, {760, 803, 240, 56}},
    };
    // Two rectangles are apart if one ends before the other begins in either direction. Touching
    // edges count as apart.
    const auto apart = [&region](const lib::ScreenRect& r) {
        return r.y + r.h <= region.y || r.y >= region.y + region.h || r.x + r.w <= region.x ||
               r.x >= region.x + region.w;
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(call_command("call_set_expanded", step.args).resolved());
        EXPECT_EQ(app.bounds["call"], step.bounds) << step.args;
        EXPECT_TRUE(apart(app.bounds["call"])) << step.args;
    }
    calls::update_call_window(app, calls::CallWindowLayout::Warning);
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{620, 803, 380, 104}));
    app.hide_window("call");
    // Hidden, the pill keeps its top left corner at 5, 6. Neither the region nor the fixed right
    // and bottom edges apply.
    app.bounds["call"] = {5, 6, 240, 56};
    calls::update_call_window(app, calls::CallWindowLayout::Expanded);
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{5, 6, 380, 320}));
    regionframe::set_state(std::nullopt);
}

TEST_F(CallCommands, APendingCountdownOrAMissingPillIsLeftAlone) {
    app.bounds["call"] = {10, 500, 332, 56};
    {
        // The lock is held just for the write, so it is free again when the command looks at the
        // same value. While a countdown is pending the command succeeds but does not resize the
        // pill.
        std::lock_guard lock(calls::pill_pending().lock);
        calls::pill_pending().value = calls::PillCountdownOnly{};
    }
    ASSERT_TRUE(call_command("call_set_expanded", {{"expanded", true}}).resolved());
    {
        std::lock_guard lock(calls::pill_pending().lock);
        // Cleared so that the second half tests the missing window alone, and because this value
        // outlives the test.
        calls::pill_pending().value.reset();
    }
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{10, 500, 332, 56}));
    ASSERT_TRUE(app.destroy_window("call"));
    ASSERT_TRUE(call_command("call_set_expanded", {{"expanded", true}}).resolved());
    EXPECT_EQ(app.bounds["call"], (lib::ScreenRect{10, 500, 332, 56}));
}

// The lookups run on threads of their own; a process that can start no more
// threads (every new stack refused) is the whole batch failing.
TEST_F(CallCommands, AppIconsAnswerAnObjectEvenWhenNoLookupCanRun) {
    EXPECT_EQ(call_command("app_icons", {{"exes", json::array()}}).value(), json::object());
    EXPECT_TRUE(call_command("app_icons", {{"exes", "zoom.exe"}}).rejected()) << "not a list: refused as always";

    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // New threads take the process-wide default attributes, so a default stack of 2^46 bytes makes
    // their creation fail.
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    const auto out = call_command("app_icons", {{"exes", {"myapp.exe", "zoom.exe"}}});
    // The default is restored before the result is checked. A failed assertion would otherwise
    // leave the rest of the process unable to start threads.
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), json::object());
    EXPECT_NE(testsupport::read_text(logs::log_path()).find("[WARN] фоновая работа команды оборвалась: "),
              std::string::npos)
            << "the cause stays in the log";
}

TEST(SoundCueNames, PagesNameTheirCue) {
    // Names match exactly, and whatever is not recognised falls back to Stop without an error, as
    // "Start" and the empty name show.
    const std::pair<const char*, sounds::Cue> cases[] = {
            {"start", sounds::Cue::Start}, {"done", sounds::Cue::Done}, {"Start", sounds::Cue::Stop},
            {"stop", sounds::Cue::Stop},   {"", sounds::Cue::Stop},
    };
    for (const auto& [name, cue] : cases) EXPECT_EQ(sounds::cue_named(name), cue) << name;
}

}  // namespace
