/*
 * Checks how the phrases of a call become numbered speakers, with hand-made vectors in place of a
 * voice model. Each phrase carries one vector for grouping and another for the centroids, plus its
 * times and a microphone flag. Microphone phrases form speaker 0 and the other side is numbered
 * after them; without a microphone, numbering starts with the other side. An automatic count also
 * folds away speakers with too little talk, while an asked count skips that step. The last test
 * covers the average voice of one side.
 */
#include "diar/call_cluster.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using diar::ClusterPhrase;
using diar::Vector;
using Labels = std::vector<std::uint32_t>;

// Scaling to length one makes the dot product of two vectors their cosine, so different axes score
// 0 and equal voices 1.
Vector unit(std::initializer_list<float> v) { return diar::normalise(Vector(v)); }

// Clustering vectors of four distinct voices, the microphone's among them.
const Vector kX = unit({1, 0, 0, 0});
const Vector kY = unit({0, 1, 0, 0});
const Vector kMic = unit({0, 0, 0, 1});
// Closer to the microphone than to anyone, a little like Y.
const Vector kZ = unit({0, 0.3f, 0, 0.9f});

// The comparison vector of a voice: its clustering vector turned around, so a
// test can tell which list a centroid came from.
Vector xv_of(const Vector& cl) { return Vector(cl.rbegin(), cl.rend()); }

// Takes a length rather than an end time, so the talk time of each voice can be added up from the
// calls.
ClusterPhrase said(const Vector& voice, float start, float seconds, bool me = false) {
    return {voice, xv_of(voice), start, start + seconds, me};
}

// A failed size check leaves only this helper, not the calling test, but it keeps the loop from
// reading past the shorter vector.
void expect_near(const Vector& a, const Vector& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << i;
}

TEST(CallCluster, NoPhrasesNoSpeakers) {
    const auto r = diar::cluster({}, std::nullopt, 0.3f);
    EXPECT_TRUE(r.labels.empty());
    EXPECT_TRUE(r.centroids.empty());
    EXPECT_FALSE(r.me);
}

TEST(CallCluster, MicrophoneOnlyIsOneSpeaker) {
    const std::vector<ClusterPhrase> phrases{
            {kMic, unit({1, 0}), 0, 2, true}, {kMic, unit({0, 1}), 3, 4, true}, {kMic, unit({1, 0}), 5, 5.5f, true}};
    const auto r = diar::cluster(phrases, std::nullopt, 0.3f);
    EXPECT_EQ(r.labels, (Labels{0, 0, 0}));
    ASSERT_EQ(r.centroids.size(), 1u);
    // Length carries no weight: the phrases of 2 s and 0.5 s each add one unit to the first axis.
    // Weighting by seconds would give 2.5 to 1 instead of 2 to 1.
    expect_near(r.centroids[0], unit({2, 1}));  // normalised sum, not a mean
    EXPECT_EQ(r.me, 0u);
}

TEST(CallCluster, WithoutMicrophoneTheMostTalkIsSpeakerZero) {
    // Y speaks first but for 9 s in all, X for 16 s, so X becomes speaker 0 and Y speaker 1.
    const std::vector<ClusterPhrase> phrases{said(kY, 0, 3),  said(kX, 3, 4),  said(kY, 7, 3), said(kX, 10, 4),
                                             said(kY, 14, 3), said(kX, 17, 4), said(kX, 21, 4)};
    const auto r = diar::cluster(phrases, std::nullopt, 0.3f);
    EXPECT_EQ(r.labels, (Labels{1, 0, 1, 0, 1, 0, 0}));
    ASSERT_EQ(r.centroids.size(), 2u);
    expect_near(r.centroids[0], xv_of(kX));
    expect_near(r.centroids[1], xv_of(kY));
    EXPECT_FALSE(r.me);
}

TEST(CallCluster, ShortOtherPhrasesMakeOneOtherSpeaker) {
    for (const bool mic : {false, true}) {
        // Two different voices, yet no phrase reaches 1.5 s, so they are not told apart and share
        // one label.
        std::vector<ClusterPhrase> phrases{said(kX, 0, 1.4f), said(kY, 2, 1.0f), said(kX, 4, 1.49f)};
        if (mic) phrases.push_back(said(kMic, 6, 3, true));
        const auto r = diar::cluster(phrases, std::nullopt, 0.3f);
        const std::uint32_t other = mic ? 1 : 0;
        EXPECT_EQ(r.labels[0], other);
        EXPECT_EQ(r.labels[1], other);
        EXPECT_EQ(r.labels[2], other);
        EXPECT_EQ(r.centroids.size(), mic ? 2u : 1u);
    }
}

TEST(CallCluster, AskedCountLeavesOutTheMicrophoneAndSkipsCleanUp) {
    const std::vector<ClusterPhrase> phrases{said(kMic, 0, 2, true), said(kY, 2, 12), said(kX, 14, 30),
                                             said(kY, 44, 12), said(kX, 56, 30)};
    // The asked count includes the microphone, and at least one other speaker remains: 3 leaves
    // two for the other side, while 0 and 1 both leave one. In the last case Y is numbered before
    // X, although it talks for 24 s against 60 s.
    const struct {
        std::uint32_t asked;
        Labels labels;
    } cases[] = {
            {0, {0, 1, 1, 1, 1}},
            {1, {0, 1, 1, 1, 1}},
            {3, {0, 1, 2, 1, 2}},  // the others by first appearance, not by talk
    };
    for (const auto& c : cases) {
        const auto r = diar::cluster(phrases, c.asked, 0.3f);
        EXPECT_EQ(r.labels, c.labels) << c.asked;
        EXPECT_EQ(r.me, 0u);
        // Labels have no gaps, so the highest one plus one is the number of speakers.
        const std::uint32_t top = *std::max_element(c.labels.begin(), c.labels.end());
        ASSERT_EQ(r.centroids.size(), top + 1u) << c.asked;
        expect_near(r.centroids[0], xv_of(kMic));
    }
    // Without a microphone an asked count is handed on as it is.
    const std::vector<ClusterPhrase> others(phrases.begin() + 1, phrases.end());
    // With no microphone to subtract, 2 means two speakers; 0 still gives one.
    EXPECT_EQ(diar::cluster(others, 2, 0.3f).labels, (Labels{0, 1, 0, 1}));
    EXPECT_EQ(diar::cluster(others, 0, 0.3f).labels, (Labels{0, 0, 0, 0}));
}

TEST(CallCluster, SinglePhraseSpeakerFoldsIntoAnotherSideNeverTheMicrophone) {
    // Z has one phrase and is no speaker of its own. Its similarity is about 0.95 to the
    // microphone, 0.32 to Y and 0 to X, so it joins Y as label 2: the microphone is no candidate
    // even when it is closest.
    const std::vector<ClusterPhrase> phrases{said(kMic, 0, 30, true), said(kX, 30, 12), said(kY, 42, 6),
                                             said(kX, 48, 12),        said(kY, 60, 6),  said(kZ, 66, 3)};
    const auto r = diar::cluster(phrases, std::nullopt, 0.3f);
    EXPECT_EQ(r.labels, (Labels{0, 1, 2, 1, 2, 2}));
    EXPECT_EQ(r.centroids.size(), 3u);
}

TEST(CallCluster, TinyShareOfAllTalkFoldsUnlessVisitedFirst) {
    // The microphone phrase is added twice, so its length changes the total while Y keeps its 21
    // s. That is about 0.92 % of all talk in the first run and 1.12 % in the second. All phrases
    // start at 0, so only their lengths matter.
    const auto run = [](float mic_seconds) {
        const std::vector<ClusterPhrase> phrases{said(kMic, 0, mic_seconds, true),
                                                 said(kMic, 0, mic_seconds, true),
                                                 said(kX, 0, 25),
                                                 said(kY, 0, 10.5f),
                                                 said(kX, 0, 25),
                                                 said(kY, 0, 10.5f)};
        return diar::cluster(phrases, std::nullopt, 0.3f);
    };
    const auto folded = run(1100);  // Y: 21 s of 2271 s, under 1 %
    EXPECT_EQ(folded.labels, (Labels{0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(folded.centroids.size(), 2u);
    const auto kept = run(900);  // Y: 21 s of 1871 s
    EXPECT_EQ(kept.labels, (Labels{0, 0, 1, 2, 1, 2}));
    EXPECT_EQ(kept.centroids.size(), 3u);
    // The first other speaker visited stays whatever its share.
    const std::vector<ClusterPhrase> alone{said(kMic, 0, 5000, true), said(kX, 0, 2), said(kX, 0, 2)};
    // X has 4 s of 5004 s, about 0.08 %, and is still kept.
    EXPECT_EQ(diar::cluster(alone, std::nullopt, 0.3f).labels, (Labels{0, 1, 1}));
}

TEST(CallCluster, DegeneratePhrasesNeverBreakTheSplit) {
    const std::vector<ClusterPhrase> phrases{
            said(kX, 0, 5),
            said(kX, 5, 5),
            {kY, kY, 10, 4, false},    // ends before it starts
            {kY, kY, NAN, 20, false},  // unknown start
            {Vector{NAN, 0, 0, 0}, Vector{NAN, 0, 0, 0}, 20, 30, false},
            {Vector(4, 0.0f), Vector(4, 0.0f), 30, 40, false},
            {Vector{}, Vector{}, 40, 50, false},
            said(kMic, 50, 2, true),
    };
    // Both the automatic and the asked count must cope with the bad phrases. The grouping of those
    // is left open; each only needs a label that has a centroid.
    for (const auto count : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(2)}) {
        const auto r = diar::cluster(phrases, count, 0.3f);
        ASSERT_EQ(r.labels.size(), phrases.size());
        // The microphone is last in the list and still gets label 0.
        EXPECT_EQ(r.labels.back(), 0u);
        for (const auto l : r.labels) EXPECT_LT(l, r.centroids.size());
    }
}

TEST(SideVoice, MeanOfOneSidesVoicedPhrases) {
    const std::vector<std::string> sides{"me", "them", "Me", "me ", "me", "them"};
    // The last field of each voice is its position in `sides`, not in this list. Position 9 lies
    // past the end and is skipped. Only the exact text "me" is the microphone side, so "Me" at
    // position 2 counts for the other side.
    const std::vector<diar::PhraseVoice> voices{{{}, unit({1, 0}), 0},
                                                {{}, unit({0, 1}), 1},
                                                {{}, unit({0, 1}), 2},
                                                {{}, unit({1, 1}), 5},
                                                {{}, unit({1, 0}), 9}};
    expect_near(diar::side_voice(sides, voices, true), unit({1, 0}));  // phrase 4 has no voice
    expect_near(diar::side_voice(sides, voices, false), diar::mean_vector({unit({0, 1}), unit({0, 1}), unit({1, 1})}));
    // Position 0 is "them" here, so no voice belongs to the microphone side and the result is
    // empty rather than a zero vector.
    EXPECT_TRUE(diar::side_voice(std::vector<std::string>{"them"}, voices, true).empty());
    EXPECT_TRUE(diar::side_voice(std::vector<std::string>{"me", "me"}, {}, true).empty());
}

}  // namespace
