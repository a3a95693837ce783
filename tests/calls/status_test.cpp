#include "calls/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CallStatus : public ::testing::Test {
protected:
    calls::Calls calls;
    calls::StatusClock clock{calls::Instant{} + 10000s, 1'700'000'000};
    json status(const json& settings = json::object()) { return calls::status_json(calls, settings, nullptr, clock); }
};

TEST_F(CallStatus, WithoutARecordingEveryFieldHasItsIdleValue) {
    auto idle = status();
    EXPECT_EQ(idle["recording"], false);
    EXPECT_EQ(idle["elapsed_sec"], 0);
    EXPECT_EQ(idle["paused"], false);
    EXPECT_EQ(idle["mic"], true);
    EXPECT_EQ(idle["mode"], "audio");
    EXPECT_EQ(idle["video_bytes"], 0);
    EXPECT_EQ(idle["audio_fallback"], false);
    EXPECT_EQ(idle["note"], nullptr);
    EXPECT_EQ(idle["app"], "");
    EXPECT_EQ(idle["detected"], false);
    EXPECT_EQ(idle["clean_mic"], true);
    EXPECT_EQ(idle["indicator"], "float");
    EXPECT_EQ(idle["trigger"], "ask");
    EXPECT_EQ(idle["known_apps"].size(), 16u);

    calls.detected = {{"zoom.exe", "Zoom"}};
    EXPECT_EQ(status()["app"], "Zoom");
    EXPECT_EQ(status()["detected"], true);
}

TEST_F(CallStatus, SettingsFieldsReadLeniently) {
    const auto s = status({{"calls",
                            {{"trigger", "AUTO"},
                             {"indicator", 7},
                             {"enabled", 0.5},
                             {"clean_mic", false},
                             {"snooze", {{"zoom.exe", 1'700'000'100}, {"teams.exe", 1.5e9}, {"slack.exe", -5}}}}},
                           {"audio", {{"live_filters", true}}}});
    EXPECT_EQ(s["trigger"], "ask");
    EXPECT_EQ(s["indicator"], "float");
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["clean_mic"], false);
    EXPECT_EQ(s["live_filters"], true);
    for (const auto& row : s["known_apps"]) {
        if (row["exe"] == "zoom.exe")
            EXPECT_EQ(row["snoozed_until"], 1'700'000'100);
        else
            EXPECT_EQ(row["snoozed_until"], nullptr) << row.dump();
    }
    EXPECT_EQ(status({{"calls", {{"indicator", ""}}}})["indicator"], "");
}

TEST_F(CallStatus, ARecordingReportsItsTimeWithoutPauses) {
    calls::ActiveRecording rec;
    rec.app = "Zoom";
    rec.target.kind = calls::CaptureTarget::Kind::Region;
    rec.started = clock.now - 100s;
    rec.mic_on = false;
    rec.video_bytes->store(4096);
    rec.pauses->value = {{clock.now - 90s, clock.now - 80s}, {clock.now - 30s, std::nullopt}};
    rec.note->value = calls::RecordingNote{"warn", "Видео не началось"};
    calls.active = rec;
    calls.last_saved = calls::SavedCallNotice{"Old", clock.now - 1s};
    const auto s = status();
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["elapsed_sec"], 60);  // 100 − 10 closed − 30 open
    EXPECT_EQ(s["paused"], true);
    EXPECT_EQ(s["mic"], false);
    EXPECT_EQ(s["mode"], "region");
    EXPECT_EQ(s["video_bytes"], 4096);
    EXPECT_EQ(s["note"], json({{"kind", "warn"}, {"text", "Видео не началось"}}));
    EXPECT_EQ(s["save"], nullptr) << "no saved card while a recording runs";
}

TEST_F(CallStatus, TheSavedCardShowsForAMinute) {
    calls::SavedCallNotice saved{"Zoom", clock.now - 59s, 3, 42, true, calls::SavedCallNotice::Video::Failed, 170, 7,
                                 true};
    calls.last_saved = saved;
    EXPECT_EQ(status()["save"], json({{"app", "Zoom"},
                                      {"minutes", 3},
                                      {"seconds", 170},
                                      {"lines", 42},
                                      {"video", false},
                                      {"call", true},
                                      {"picture_seconds", 7},
                                      {"picture_short", true}}));
    calls.last_saved->video = calls::SavedCallNotice::Video::None;
    calls.last_saved->picture_seconds.reset();
    EXPECT_EQ(status()["save"]["video"], nullptr);
    EXPECT_EQ(status()["save"]["picture_seconds"], nullptr);
    calls.last_saved->saved_at = clock.now - 60s;
    EXPECT_EQ(status()["save"], nullptr);
    calls.last_saved->saved_at = clock.now + 5s;  // ahead of now counts as within
    EXPECT_NE(status()["save"], nullptr);
}

class Snooze : public ::testing::Test {
protected:
    void TearDown() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
};

TEST_F(Snooze, EndsAtTheNextLocalMidnight) {
    EXPECT_EQ(*calls::snooze_end("hour", 1000), 4600);
    zone("America/Havana");
    EXPECT_EQ(*calls::snooze_end("today", 1685678340), 1685678340 + 60);  // 23:59 local
    EXPECT_EQ(*calls::snooze_end("today", 1699113600), 1699156800);       // a midnight that happens twice
    EXPECT_EQ(calls::snooze_end("today", 1678554000).error(), "неизвестный срок паузы");  // one that never happens
    for (const char* period : {"week", "Hour", ""})
        EXPECT_EQ(calls::snooze_end(period, 1000).error(), "неизвестный срок паузы") << period;
}

TEST_F(Snooze, CoversEveryProcessOfTheProgramAndPrunesOldEntries) {
    EXPECT_EQ(calls::snooze_names({"MS-Teams.exe", "Teams"}), (std::vector<std::string>{"ms-teams.exe", "teams.exe"}));
    EXPECT_EQ(calls::snooze_names({"myapp", "Myapp"}), std::vector<std::string>{"myapp.exe"});
    json settings = {{"calls", {{"snooze", {{"old.exe", 10}, {"float.exe", 5e9}, {"live.exe", 500}}}}}};
    calls::store_snooze(settings, {"zoom.exe", "cpthost.exe"}, 4000, 100);
    EXPECT_EQ(settings["calls"]["snooze"], json({{"live.exe", 500}, {"zoom.exe", 4000}, {"cpthost.exe", 4000}}));
}

}  // namespace
