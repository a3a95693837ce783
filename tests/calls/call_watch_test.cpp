// The rules a call is watched by at its status ticks: a far side that stays
// silent (reopened twice, then one warning) and half an hour without phrases.
#include "calls/call_watch.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using calls::CallWatch;

// An hour past the clock's zero keeps t0 distinct from a default Instant.
const calls::Instant t0 = calls::Instant{} + 1h;

// Phrases of one side are identical, so tests built on this depend on how many each side said, not
// on times or text.
std::vector<calls::LivePhrase> said(int mine, int theirs) {
    std::vector<calls::LivePhrase> out;
    for (int i = 0; i < mine; ++i) out.push_back({"да", "me", 0, 1});
    for (int i = 0; i < theirs; ++i) out.push_back({"нет", "them", 0, 1});
    return out;
}

TEST(CallWatch, SilentFarSideIsReopenedTwiceThenWarnedOnce) {
    CallWatch watch(t0, true, false);
    const auto phrases = said(2, 0);
    EXPECT_EQ(watch.tick(t0 + 59s, false, phrases).far, CallWatch::Far::Nothing);
    // Every step waits a full minute after the previous one: reopen at 60 s and 120 s, warn at 180
    // s, then silence even at 300 s.
    auto v = watch.tick(t0 + 60s, false, phrases);
    EXPECT_EQ(v.far, CallWatch::Far::Reopen);
    EXPECT_EQ(v.attempt, 1);
    EXPECT_EQ(watch.tick(t0 + 119s, false, phrases).far, CallWatch::Far::Nothing);
    v = watch.tick(t0 + 120s, false, phrases);
    EXPECT_EQ(v.far, CallWatch::Far::Reopen);
    EXPECT_EQ(v.attempt, 2);
    EXPECT_EQ(watch.tick(t0 + 121s, false, phrases).far, CallWatch::Far::Nothing);
    EXPECT_EQ(watch.tick(t0 + 180s, false, phrases).far, CallWatch::Far::Warn);
    EXPECT_EQ(watch.tick(t0 + 300s, false, phrases).far, CallWatch::Far::Nothing);
}

TEST(CallWatch, FarSilenceIsLeftAloneWhenItCannotMeanAnotherOutput) {
    const struct {
        const char* what;
        bool other_side;
        bool paused;
        bool heard;
        int mine;
    } cases[] = {
            {"only my side recorded", false, false, false, 2},     {"paused", true, true, false, 2},
            {"the far side was heard once", true, false, true, 2}, {"one phrase of mine", true, false, false, 1},
            {"no phrase at all", true, false, false, 0},
    };
    // The tick comes at 600 s, far beyond the first minute, so only the condition named in the
    // case can hold the reopen back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallWatch watch(t0, c.other_side, false);
        if (c.heard) watch.far_heard();
        EXPECT_EQ(watch.tick(t0 + 600s, c.paused, said(c.mine, 0)).far, CallWatch::Far::Nothing);
    }
}

TEST(CallWatch, AResumeStartsTheMinuteAgain) {
    CallWatch watch(t0, true, false);
    watch.resumed(t0 + 50s);
    // 100 s after the start is only 50 s after the resume; the minute ends at 50 + 60 = 110 s.
    EXPECT_EQ(watch.tick(t0 + 100s, false, said(3, 0)).far, CallWatch::Far::Nothing);
    EXPECT_EQ(watch.tick(t0 + 110s, false, said(3, 0)).far, CallWatch::Far::Reopen);
}

TEST(CallWatch, HalfAnHourWithoutPhrasesStopsASoundRecordingOnce) {
    CallWatch watch(t0, true, false);
    // The last phrase moves the half hour: 100 + 1800 = 1900 s, with 1899 s still too early.
    watch.phrase_cut(t0 + 100s);
    EXPECT_FALSE(watch.tick(t0 + 1899s, false, {}).stop_for_silence);
    EXPECT_TRUE(watch.tick(t0 + 1900s, false, {}).stop_for_silence);
    EXPECT_FALSE(watch.tick(t0 + 4000s, false, {}).stop_for_silence);

    // With the third argument true the silence stop never fires here, even at 5000 s.
    CallWatch video(t0, true, true);
    EXPECT_FALSE(video.tick(t0 + 5000s, false, {}).stop_for_silence);
}

TEST(CallWatch, PausedTimeDoesNotCountTowardTheSilenceStop) {
    CallWatch watch(t0, true, false);
    // Paused ticks carry the start of the silence forward without a call to resumed(). The last
    // one is at 2000 s, so the stop is due at 2000 + 1800 = 3800 s.
    EXPECT_FALSE(watch.tick(t0 + 1000s, true, {}).stop_for_silence);
    EXPECT_FALSE(watch.tick(t0 + 2000s, true, {}).stop_for_silence);
    EXPECT_FALSE(watch.tick(t0 + 3799s, false, {}).stop_for_silence);
    EXPECT_TRUE(watch.tick(t0 + 3800s, false, {}).stop_for_silence);
}

}  // namespace
