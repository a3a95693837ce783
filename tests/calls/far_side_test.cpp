// Stray far-side fragments of a call: under two seconds of the other party
// next to the user's own speech are dropped with their voices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calls/far_side.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using calls::LivePhrase;
using diar::PhraseVoice;

LivePhrase me(float start, float end) { return {"моё", "me", start, end}; }
LivePhrase them(float start, float end) { return {"их", "them", start, end}; }
// The index goes into the first vector as well as the index field, so each test voice is
// distinguishable. It refers to the phrase at that position in the phrase list, the link the
// filter has to keep true when it drops phrases.
PhraseVoice voice(std::uint64_t index) { return {{static_cast<float>(index)}, {1.0f}, index}; }

std::vector<std::uint64_t> indexes(const std::vector<PhraseVoice>& voices) {
    std::vector<std::uint64_t> out;
    for (const auto& v : voices) out.push_back(v.index);
    return out;
}

// Far-side lengths are summed, and the filter acts on a total below 2 s: 1 + 0.99 = 1.99 drops
// both fragments, while 1 to 3 gives exactly 2 and stays. When it does not act, voices stay
// untouched, even index 5 with just two phrases. When it acts, voice 2 becomes 1 as its phrase
// moves up, and voice 9, which has no phrase, goes. A backwards phrase adds 0: alone it leaves the
// call as it was, beside a 0.5 s one it is dropped too. A NaN length does not save its phrase.
TEST(FarSide, TheFilterRunsOnlyOnAShortFarSideNextToTheUser) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<LivePhrase> phrases;
        std::vector<PhraseVoice> voices;
        std::vector<std::string> sides_after;
        std::vector<std::uint64_t> voices_after;
    } cases[] = {
            {"only the user", {me(0, 1), me(1, 2)}, {voice(0), voice(5)}, {"me", "me"}, {0, 5}},
            {"exactly two seconds", {me(0, 1), them(1, 3)}, {voice(0), voice(1)}, {"me", "them"}, {0, 1}},
            {"no user", {them(0, 0.5f)}, {voice(0)}, {"them"}, {0}},
            {"just under two seconds",
             {me(0, 1), them(1, 2), them(2, 2.99f)},
             {voice(0), voice(1), voice(2)},
             {"me"},
             {0}},
            {"voices renumbered",
             {me(0, 1), them(1, 2), me(2, 3)},
             {voice(0), voice(1), voice(2), voice(9)},
             {"me", "me"},
             {0, 1}},
            {"end before start adds nothing", {me(0, 1), them(5, 4), them(6, 6.5f)}, {voice(2)}, {"me"}, {}},
            {"backwards far side only", {me(0, 1), them(5, 4)}, {voice(1)}, {"me", "them"}, {1}},
            {"far side not a number", {me(0, 1), them(0, nan)}, {voice(0), voice(1)}, {"me"}, {0}},
    };
    // Each case is copied because the filter edits both vectors in place and the table is const.
    for (auto c : cases) {
        calls::check_other_side_silent(c.phrases, c.voices, true);
        std::vector<std::string> sides;
        for (const auto& p : c.phrases) sides.push_back(p.side);
        EXPECT_EQ(sides, c.sides_after) << c.what;
        EXPECT_EQ(indexes(c.voices), c.voices_after) << c.what;
    }
}

// A screen recording's far side is the computer's sound: its line names no call.
TEST(FarSide, TheDropIsLoggedWithTheSecondsRoundedInTheRecordingsOwnWords) {
    const struct {
        bool is_call;
        const char* line;
    } cases[] = {{true, "INFO созвон: собеседника не слышно (2.0с) — 1 обрывок дальней стороны выброшен"},
                 {false, "INFO запись экрана: в звуке компьютера почти нет речи (2.0с) — 1 обрывок выброшен"}};
    for (const auto& c : cases) {
        // A new environment per case gives each an empty log, so the whole log can be compared
        // with one line. The 1.99 s fragment prints as 2.0 although it is under the limit.
        testsupport::TempEnv env;
        std::vector<LivePhrase> phrases = {me(0, 1), them(1, 2.99f)};
        std::vector<PhraseVoice> voices;
        calls::check_other_side_silent(phrases, voices, c.is_call);
        EXPECT_EQ(testsupport::log_entries(), std::vector<std::string>{c.line});
    }
}

}  // namespace
