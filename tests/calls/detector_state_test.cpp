/*
 * Drives the detector's decision step alone, with scripted sound activity and a clock moved by
 * hand, and checks which pass acts and with what action. The fixture keeps one detector state and
 * one time; each pass moves the time on two seconds and hands both to `detector_pass`, which
 * updates the state in place. Tests mostly run passes until the first action, so a pass number
 * stands for elapsed time, and a later step in a test goes on from the state and time the earlier
 * one left. Nothing here sleeps or records.
 */
#include "calls/detector_state.h"

#include <gtest/gtest.h>

#include "apps/display_name.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using calls::AppAudioActivity;

// Both values hold the microphone and the output; they differ in the last flag, whether the other
// side is heard.
constexpr AppAudioActivity kTalkingNow{true, true, true};
constexpr AppAudioActivity kSilent{true, true, false};

// Passes two seconds apart over scripted observations.
class Detector : public testsupport::TempEnvTest {
protected:
    // Tests that loop over cases put a fresh state here but let `now` run on, so delays must count
    // from what the state has seen, not from a fixed time.
    calls::DetectorState state = calls::DetectorState::fresh();
    calls::Instant now = calls::Instant{} + 1000s;
    std::set<std::string> watched = {"zoom.exe", "discord.exe", "chrome.exe", "teams.exe"};

    calls::DetectorAction pass(std::map<std::string, AppAudioActivity> activity) {
        // Time moves before the pass, so a program first seen at pass 1 has an age of (n - 1) * 2
        // s at pass n: 6 s at pass 4.
        now += 2s;
        return calls::detector_pass(
                state, {watched, std::move(activity), now, [](const std::string& exe) { return exe == "chrome.exe"; },
                        [](const std::string& exe) { return apps::display_name(exe); }});
    }
    // Runs passes until one acts; answers the action and its pass number (0 when none in `limit`).
    std::pair<calls::DetectorAction, int> until_action(const std::map<std::string, AppAudioActivity>& activity,
                                                       int limit) {
        // Stops right at the acting pass, leaving `now` at its time. Without an action the clock
        // has still moved: a limit of 10 costs 20 s.
        for (int i = 1; i <= limit; ++i)
            if (auto action = pass(activity); !std::holds_alternative<std::monostate>(action)) return {action, i};
        return {{}, 0};
    }
};

// The pointer leads into `action`, so the action must outlive its use; null for an ended call or
// no action.
const calls::Announce* announced(const calls::DetectorAction& action) { return std::get_if<calls::Announce>(&action); }

TEST_F(Detector, AnAudibleProgramIsAnnouncedOnceAfterItsDelay) {
    // Heard from pass 1, zoom.exe is due at 6 s (pass 4); chrome.exe, the one the fixture's
    // predicate picks out, at 12 s (pass 7).
    for (const auto& [exe, pass_no] : {std::pair{"zoom.exe", 4}, std::pair{"chrome.exe", 7}}) {
        state = calls::DetectorState::fresh();
        const auto [action, at] = until_action({{exe, kTalkingNow}}, 10);
        EXPECT_EQ(at, pass_no) << exe;
        ASSERT_NE(announced(action), nullptr);
        EXPECT_EQ(announced(action)->call.exe, exe);
        EXPECT_FALSE(announced(action)->pending_quiet);
        EXPECT_EQ(until_action({{exe, kTalkingNow}}, 20).second, 0) << "announced again: " << exe;
    }
}

TEST_F(Detector, KnownProgramsWinThenByteOrder) {
    // Byte order alone would choose chrome.exe in the second case.
    const std::pair<std::map<std::string, AppAudioActivity>, const char*> cases[] = {
            {{{"zoom.exe", kTalkingNow}, {"discord.exe", kTalkingNow}}, "discord.exe"},
            {{{"chrome.exe", kTalkingNow}, {"zoom.exe", kTalkingNow}}, "zoom.exe"},
    };
    for (const auto& [activity, winner] : cases) {
        state = calls::DetectorState::fresh();
        const auto [action, at] = until_action(activity, 10);
        ASSERT_NE(announced(action), nullptr);
        EXPECT_EQ(announced(action)->call.exe, winner);
        EXPECT_EQ(announced(action)->call.name, apps::display_name(winner));
    }
}

TEST_F(Detector, UnwatchedProgramsAreNeverConsidered) {
    // Forty passes are 80 s, well beyond the delays after which a watched program is announced,
    // whether heard or silent.
    const auto [action, at] = until_action({{"myapp.exe", kTalkingNow}, {"other.exe", kSilent}}, 40);
    EXPECT_EQ(at, 0);
    EXPECT_FALSE(state.current);
    EXPECT_TRUE(testsupport::log_entries_starting("INFO детектор:").empty());
}

TEST_F(Detector, ACallEndsSeventeenSecondsAfterTheProgramLetsGo) {
    ASSERT_EQ(until_action({{"zoom.exe", kTalkingNow}}, 10).second, 4);
    // The announcing pass was also the last to hear the program, so the end is timed from here.
    const auto gone_at = now;
    const auto [action, at] = until_action({}, 20);
    ASSERT_TRUE(std::holds_alternative<calls::CallEnded>(action));
    EXPECT_EQ(std::get<calls::CallEnded>(action).call.exe, "zoom.exe");
    // Leaves the audible list after 5 s (pass at +6), then 12 s more.
    EXPECT_EQ(now - gone_at, 18s);
    EXPECT_FALSE(state.current);
    // The program had let go of its sound before the end, so it isn't kept as one still holding.
    EXPECT_TRUE(state.ended_holding.empty());
}

TEST_F(Detector, ASilentOtherSideEndsTheCallWhileTheProgramStillHolds) {
    ASSERT_EQ(until_action({{"zoom.exe", kTalkingNow}}, 10).second, 4);
    const auto last_heard = now;
    const auto [action, at] = until_action({{"zoom.exe", kSilent}}, 100);
    ASSERT_TRUE(std::holds_alternative<calls::CallEnded>(action));
    // With passes two seconds apart, the end may come at 162, 164 or 166 s, that is at pass 81, 82
    // or 83 of the 100 allowed.
    EXPECT_GE(now - last_heard, 162s);
    EXPECT_LE(now - last_heard, 166s);
    EXPECT_TRUE(calls::still_holding(state, "zoom.exe"));
    EXPECT_TRUE(state.ended_holding.contains("zoom.exe"));
    // Not offered as a quiet call while it keeps holding both…
    EXPECT_EQ(until_action({{"zoom.exe", kSilent}}, 30).second, 0);
    // …until it lets go of one for a pass.
    pass({{"zoom.exe", {true, false, false}}});
    EXPECT_FALSE(state.ended_holding.contains("zoom.exe"));
}

TEST_F(Detector, AQuietCallIsAskedAboutAndAnnouncedAgainWhenItSounds) {
    for (int i = 0; i < 15; ++i) pass({});  // past the launch window
    // The first silent pass comes 30 s after the detector's first one, outside the 20 s that count
    // as launch.
    const auto [quiet, at] = until_action({{"teams.exe", kSilent}}, 20);
    ASSERT_NE(announced(quiet), nullptr);
    EXPECT_TRUE(announced(quiet)->pending_quiet);
    EXPECT_FALSE(announced(quiet)->started_at_launch);
    EXPECT_EQ(at, 11);  // both_since at pass 1, age 20 at pass 11
    EXPECT_EQ(testsupport::log_entries_starting("INFO детектор: teams.exe держит микрофон и вывод 20+"),
              std::vector<std::string>{
                      "INFO детектор: teams.exe держит микрофон и вывод 20+ с, собеседник молчит — спрошу"});
    EXPECT_EQ(until_action({{"teams.exe", kSilent}}, 40).second, 0) << "a silent quiet call never ends";

    const auto [loud, loud_at] = until_action({{"teams.exe", kTalkingNow}}, 10);
    ASSERT_NE(announced(loud), nullptr);
    EXPECT_FALSE(announced(loud)->pending_quiet);
    // The delay for a heard call starts anew at the first audible pass; the 100 s of silent
    // holding before it don't shorten it.
    EXPECT_EQ(loud_at, 4);
    EXPECT_EQ(until_action({{"teams.exe", kTalkingNow}}, 10).second, 0);
}

TEST_F(Detector, ASilentHolderIsReportedOnceARun) {
    for (int i = 0; i < 3; ++i) pass({{"zoom.exe", kSilent}});
    for (int i = 0; i < 5; ++i) pass({{"zoom.exe", kTalkingNow}});
    // These 200 s also outlast the announced call, so neither the sound in between nor the call's
    // end brings a second line.
    for (int i = 0; i < 100; ++i) pass({{"zoom.exe", kSilent}});
    EXPECT_EQ(testsupport::log_entries_starting("INFO детектор: zoom.exe держит микрофон и вывод, но").size(), 1u);
}

TEST_F(Detector, CallsHeardWithinTwentySecondsOfTheFirstPassStartedAtLaunch) {
    const auto [first, at] = until_action({{"zoom.exe", kTalkingNow}}, 10);
    ASSERT_NE(announced(first), nullptr);
    EXPECT_TRUE(announced(first)->started_at_launch);
    until_action({}, 20);  // that call ends
    // With the nine passes the end takes, discord.exe is first heard at pass 24, 46 s after the
    // first pass.
    for (int i = 0; i < 10; ++i) pass({});
    const auto [later, later_at] = until_action({{"discord.exe", kTalkingNow}}, 10);
    ASSERT_NE(announced(later), nullptr);
    EXPECT_FALSE(announced(later)->started_at_launch);
}

TEST_F(Detector, AnotherCandidateReplacesTheCurrentCallWithoutAnEnd) {
    ASSERT_EQ(announced(until_action({{"zoom.exe", kTalkingNow}}, 10).first)->call.exe, "zoom.exe");
    // The first action of any kind is returned, so an end reported for zoom.exe before the switch
    // would fail the next check.
    const auto [action, at] = until_action({{"zoom.exe", kTalkingNow}, {"discord.exe", kTalkingNow}}, 10);
    ASSERT_NE(announced(action), nullptr);
    EXPECT_EQ(announced(action)->call.exe, "discord.exe");
    EXPECT_EQ(state.current->exe, "discord.exe");
}

}  // namespace
