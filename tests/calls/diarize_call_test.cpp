// Speakers of a call from its live phrases: one speaker per side, several
// voices on the other side, the user's side split on request, and names from
// the saved voices.
#include <gtest/gtest.h>

#include "calls/diarize_call.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using calls::LivePhrase;
using diar::PhraseVoice;
using Names = std::vector<std::string>;
using Labels = std::vector<std::uint32_t>;

// Three clearly different voices.
const std::vector<float> kA = {1, 0, 0, 0};
const std::vector<float> kB = {0, 1, 0, 0};
const std::vector<float> kC = {0, 0, 1, 0};

// Long enough for the clusterer to count each voice as a speaker of its own.
LivePhrase phrase(const char* side, float start) { return {"слово", side, start, start + 12}; }
PhraseVoice voice(std::uint64_t index, const std::vector<float>& v) { return {v, v, index}; }

class DiarizeCall : public testsupport::TempEnvTest {
protected:
    calls::SpeakerSplit split(const std::vector<LivePhrase>& phrases, const std::vector<PhraseVoice>& voices,
                              std::optional<std::uint32_t> count = std::nullopt) {
        return calls::diarize_call(config::Config::object(), phrases, voices, count, saved, calls::log_prefix(true));
    }
    speakers::SpeakerStore saved;
};

TEST_F(DiarizeCall, OneSpeakerASide) {
    const auto both = split({phrase("me", 0), phrase("them", 1), phrase("me", 2)}, {voice(0, kA), voice(1, kB)});
    EXPECT_EQ(both.labels, (Labels{0, 1, 0}));
    EXPECT_EQ(both.names, (Names{"Вы", "Собеседник"}));
    ASSERT_EQ(both.centroids.size(), 2u);
    EXPECT_EQ(both.centroids[1], kB);
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: спикеров"),
              std::vector<std::string>{"INFO созвон: спикеров 2 (Вы, Собеседник)"});

    const auto far_only = split({phrase("them", 0), phrase("them", 3)}, {voice(0, kB)});
    EXPECT_EQ(far_only.labels, (Labels{0, 0}));
    EXPECT_EQ(far_only.names, (Names{"Собеседник"}));

    const auto user_only = split({phrase("me", 0)}, {});
    EXPECT_EQ(user_only.names, (Names{"Вы"}));
    EXPECT_EQ(user_only.centroids, (std::vector<std::vector<float>>{{}}));

    const auto nothing = split({}, {});
    EXPECT_TRUE(nothing.labels.empty());
    EXPECT_EQ(nothing.centroids.size(), 1u);
}

TEST_F(DiarizeCall, SeveralVoicesOnTheOtherSide) {
    // Phrase 5 has no voice: it takes the speaker of the other-side phrase
    // whose start is nearest (phrase 4).
    const auto s = split({phrase("me", 0), phrase("them", 15), phrase("them", 30), phrase("them", 45),
                          phrase("them", 60), phrase("them", 62), phrase("me", 75)},
                         {voice(0, kA), voice(1, kB), voice(2, kB), voice(3, kC), voice(4, kC)});
    ASSERT_EQ(s.names.size(), 3u);
    EXPECT_EQ(s.names[0], "Вы");
    EXPECT_EQ(s.labels[0], 0u);
    EXPECT_EQ(s.labels[6], 0u);
    EXPECT_EQ(s.labels[1], s.labels[2]);
    EXPECT_EQ(s.labels[3], s.labels[4]);
    EXPECT_NE(s.labels[1], s.labels[3]);
    EXPECT_EQ(s.labels[5], s.labels[4]);
    EXPECT_NE(s.labels[1], 0u);
    EXPECT_NE(s.labels[3], 0u);
    EXPECT_EQ(s.names[s.labels[1]].rfind("Спикер ", 0), 0u);

    // The user's phrases have no voice: speaker 0 is kept for them, empty.
    const auto silent_me =
            split({phrase("me", 0), phrase("them", 15), phrase("them", 30), phrase("them", 45), phrase("them", 60)},
                  {voice(1, kB), voice(2, kB), voice(3, kC), voice(4, kC)});
    EXPECT_EQ(silent_me.labels[0], 0u);
    ASSERT_FALSE(silent_me.centroids.empty());
    EXPECT_TRUE(silent_me.centroids[0].empty());
    EXPECT_EQ(silent_me.names[0], "Вы");
    EXPECT_NE(silent_me.labels[1], 0u);
}

TEST_F(DiarizeCall, TheUsersSideIsSplitOnlyWhenAskedAndHeard) {
    const std::vector<LivePhrase> room = {phrase("me", 0), phrase("me", 15), phrase("me", 30), phrase("me", 45),
                                          phrase("me", 47)};
    const std::vector<PhraseVoice> two = {voice(0, kA), voice(1, kB), voice(2, kA), voice(3, kB)};
    const auto split_two = split(room, two, 2);
    EXPECT_EQ(split_two.names, (Names{"Спикер 1", "Спикер 2"}));
    EXPECT_EQ(split_two.labels[0], split_two.labels[2]);
    EXPECT_EQ(split_two.labels[1], split_two.labels[3]);
    EXPECT_NE(split_two.labels[0], split_two.labels[1]);
    EXPECT_EQ(split_two.labels[4], split_two.labels[3]) << "no voice: the nearest start decides";

    // One voice heard: one speaker a side.
    const auto one_voice = split(room, {voice(0, kA), voice(1, kA), voice(2, kA), voice(3, kA)}, 2);
    EXPECT_EQ(one_voice.names, (Names{"Вы"}));
    // Without a count the user's side is never split.
    EXPECT_EQ(split(room, two).names, (Names{"Вы"}));
}

TEST_F(DiarizeCall, SavedVoicesNameTheirSpeakersUnlessSwitchedOff) {
    saved.db.speakers.push_back({"Анна", kB, 3});
    const std::vector<LivePhrase> call = {phrase("me", 0), phrase("them", 1)};
    const std::vector<PhraseVoice> voices = {voice(0, kA), voice(1, kB)};
    EXPECT_EQ(split(call, voices).names, (Names{"Вы", "Анна"}));
    testsupport::write_text(env.data_dir() / "config.json", R"({"speakers": {"recognize_saved": 0}})");
    EXPECT_EQ(split(call, voices).names, (Names{"Вы", "Собеседник"}));
}

}  // namespace
