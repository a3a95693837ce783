#include "diar/cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "logs/log.h"
#include "support/temp_env.h"

namespace {

using diar::Label;
using diar::Vector;

constexpr std::size_t kDim = 6;

Vector axis(std::size_t i) {
    Vector v(kDim, 0.0f);
    v[i] = 1.0f;
    return v;
}

// Unit vector with similarity s to axis a, the rest along axis b.
Vector toward(std::size_t a, std::size_t b, float s) {
    Vector v(kDim, 0.0f);
    v[a] = s;
    v[b] = std::sqrt(1.0f - s * s);
    return v;
}

std::size_t distinct(const std::vector<Label>& labels) { return std::set<Label>(labels.begin(), labels.end()).size(); }

class Clustering : public testsupport::TempEnvTest {
protected:
    std::string log() const {
        return std::filesystem::exists(logs::log_path()) ? testsupport::read_text(logs::log_path()) : "";
    }

    // A group of `count` anchors along v, each of `seconds`.
    void add(const Vector& v, std::size_t count, float seconds) {
        for (std::size_t i = 0; i < count; ++i) {
            vectors.push_back(v);
            weights.push_back(seconds);
        }
    }

    std::vector<Vector> vectors;
    std::vector<float> weights;
    diar::ClusterParams params;
};

TEST(ClusterMaths, SimilarityNormaliseAndCentroids) {
    EXPECT_FLOAT_EQ(diar::similarity(Vector{1, 2, 3}, Vector{4, 5}), 14.0f);
    const float none = diar::similarity(Vector{}, Vector{1});
    EXPECT_EQ(none, 0.0f);
    EXPECT_TRUE(std::signbit(none));
    EXPECT_FLOAT_EQ(diar::distance(Vector{1, 0}, Vector{0, 1}), 1.0f);
    EXPECT_EQ(diar::normalise(Vector{0, 0}), (Vector{0, 0}));
    EXPECT_TRUE(diar::normalise(Vector{}).empty());
    const Vector n = diar::normalise(Vector{3, 4});
    EXPECT_NEAR(n[0], 0.6f, 1e-6);
    EXPECT_NEAR(n[1], 0.8f, 1e-6);

    // A normalised sum, not a mean; a group without members is a zero vector
    // of the first vector's length; labels outside [0, k) are skipped.
    const std::vector<Vector> v{{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 5}, {7, 7}};
    const std::vector<Label> labels{0, 0, 0, 0, -1, 3};
    const auto c = diar::centroids(v, labels, 2);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NEAR(c[0][0], 3.0f / std::sqrt(10.0f), 1e-6);
    EXPECT_NEAR(c[0][1], 1.0f / std::sqrt(10.0f), 1e-6);
    EXPECT_EQ(c[1], (Vector{0, 0}));
    EXPECT_TRUE(diar::mean_vector({}).empty());
    const Vector mean = diar::mean_vector({{1, 0}, {0, 1}});
    EXPECT_NEAR(mean[0], std::sqrt(0.5f), 1e-6);
}

TEST_F(Clustering, FewAnchorsMakeOneSpeaker) {
    EXPECT_TRUE(diar::cluster_anchors({}, {}, params).empty());
    EXPECT_EQ(diar::cluster_anchors({axis(0)}, std::vector<float>{5.0f}, params), (std::vector<Label>{0}));
    // Only one weight reaches 0.8 s: one speaker whatever the voices.
    const std::vector<Vector> v{axis(0), axis(1), axis(2)};
    EXPECT_EQ(diar::cluster_anchors(v, std::vector<float>{0.79f, 0.8f, 0.1f}, params), (std::vector<Label>(3, 0)));
    // Missing weights count as none.
    EXPECT_EQ(diar::cluster_anchors(v, std::vector<float>{9.0f}, params), (std::vector<Label>(3, 0)));
}

TEST_F(Clustering, ThresholdIsADistanceThatStillJoins) {
    add(axis(0), 1, 10.0f);
    add(toward(0, 1, 0.7f), 1, 10.0f);
    params.threshold = diar::distance(vectors[0], vectors[1]);
    EXPECT_EQ(diar::cluster_anchors(vectors, weights, params), (std::vector<Label>{0, 0}));
    params.threshold = std::nextafter(params.threshold, 0.0f);
    EXPECT_EQ(diar::cluster_anchors(vectors, weights, params), (std::vector<Label>{0, 1}));
}

TEST_F(Clustering, MoreThan4000AnchorsAreThinned) {
    for (std::size_t i = 0; i < 4001; ++i) add(axis(i % 2), 1, 1.0f);
    const auto labels = diar::cluster_anchors(vectors, weights, params);
    ASSERT_EQ(labels.size(), 4001u);
    EXPECT_EQ(distinct(labels), 2u);
    for (std::size_t i = 0; i < labels.size(); ++i) ASSERT_EQ(labels[i], static_cast<Label>(i % 2)) << i;
    EXPECT_NE(log().find("диаризация: якорей 4001 -> прорежено до 4000"), std::string::npos);

    std::filesystem::remove(logs::log_path());
    vectors.pop_back();
    weights.pop_back();
    EXPECT_EQ(distinct(diar::cluster_anchors(vectors, weights, params)), 2u);
    EXPECT_EQ(log().find("якорей"), std::string::npos);
}

TEST_F(Clustering, FixedCountKeepsTheHeaviestGroupsAndFoldsTheRest) {
    // Five voices the threshold keeps apart; the third leans towards the second.
    add(axis(0), 6, 5.0f);             // 30 s
    add(axis(1), 4, 5.0f);             // 20 s
    add(toward(1, 2, 0.4f), 3, 4.0f);  // 12 s
    add(axis(3), 3, 1.0f);             // 3 s
    add(axis(4), 2, 1.0f);             // 2 s
    params.num_speakers = 2;
    const auto labels = diar::cluster_anchors(vectors, weights, params);
    std::vector<Label> want;
    for (int i = 0; i < 6; ++i) want.push_back(0);
    for (int i = 0; i < 7; ++i) want.push_back(1);
    for (int i = 0; i < 5; ++i) want.push_back(0);
    EXPECT_EQ(labels, want);
}

TEST_F(Clustering, FixedCountWithoutAnyHeavyGroupIsOneSpeaker) {
    add(axis(0), 2, 1.0f);
    add(axis(1), 2, 1.0f);
    add(axis(2), 2, 1.0f);
    params.num_speakers = 3;
    EXPECT_EQ(diar::cluster_anchors(vectors, weights, params), (std::vector<Label>(6, 0)));
}

TEST_F(Clustering, FixedCountSplitsFurtherWhenTheThresholdJoinedTooMuch) {
    add(axis(0), 3, 10.0f);
    add(axis(1), 3, 10.0f);
    params.threshold = 1.5f;  // joins everything
    EXPECT_EQ(diar::cluster_anchors(vectors, weights, params), (std::vector<Label>(6, 0)));
    params.num_speakers = 2;
    EXPECT_EQ(diar::cluster_anchors(vectors, weights, params), (std::vector<Label>{0, 0, 0, 1, 1, 1}));
}

TEST_F(Clustering, AutomaticCountJudgesSmallGroupsBySimilarityAndLength) {
    // Nothing reaches the 5-second floor: the heaviest group (3 s) is the only
    // big one. The small group joins it, stands alone, or loses its label and
    // is then given the most similar final speaker.
    const struct {
        float similarity;
        float longest;
        std::size_t speakers;
    } cases[] = {{0.6f, 1.2f, 1}, {0.5f, 1.2f, 1}, {0.5f, 1.6f, 2}, {0.3f, 1.6f, 2}, {0.3f, 1.2f, 1}, {0.44f, 1.2f, 1}};
    for (const auto& c : cases) {
        vectors.clear();
        weights.clear();
        add(axis(0), 3, 1.0f);
        add(toward(0, 1, c.similarity), 1, c.longest);
        const auto labels = diar::cluster_anchors(vectors, weights, params);
        EXPECT_EQ(distinct(labels), c.speakers) << c.similarity << " " << c.longest;
        EXPECT_EQ(labels[0], 0);
    }
}

TEST_F(Clustering, NonAnchorsTakeTheMostSimilarSpeakerLowestOnATie) {
    add(axis(0), 3, 4.0f);
    add(axis(1), 3, 4.0f);
    vectors.push_back(diar::normalise(Vector{1, 1, 0, 0, 0, 0}));  // equally like both
    vectors.push_back(toward(1, 2, 0.2f));                         // a little like the second
    weights.insert(weights.end(), {0.1f, 0.0f});
    EXPECT_EQ(diar::cluster_anchors(vectors, weights, params), (std::vector<Label>{0, 0, 0, 1, 1, 1, 0, 1}));
}

TEST_F(Clustering, NonFiniteAndZeroVectorsNeverBreakTheLabels) {
    add(axis(0), 3, 4.0f);
    add(axis(1), 3, 4.0f);
    Vector nan_vector = axis(0);
    nan_vector[2] = std::nanf("");
    vectors.push_back(nan_vector);
    weights.push_back(20.0f);  // heavy, yet no anchor
    vectors.push_back(axis(1));
    weights.push_back(std::nanf(""));
    const auto labels = diar::cluster_anchors(vectors, weights, params);
    EXPECT_EQ(labels, (std::vector<Label>{0, 0, 0, 1, 1, 1, 0, 1}));

    // Zero vectors are as far from each other as possible: each anchors a
    // group of its own, and still every label is a speaker.
    const std::vector<Vector> zeros(5, Vector(kDim, 0.0f));
    const auto zl = diar::cluster_anchors(zeros, std::vector<float>(5, 2.0f), params);
    ASSERT_EQ(zl.size(), 5u);
    for (Label l : zl) EXPECT_GE(l, 0);
    params.num_speakers = 2;
    for (Label l : diar::cluster_anchors(zeros, std::vector<float>(5, 20.0f), params)) EXPECT_GE(l, 0);
}

TEST_F(Clustering, SameVoicesMergeHeaviestPairFirst) {
    const std::vector<Vector> v{axis(0), axis(1), toward(0, 1, 0.9f), axis(2)};
    // One group, or no pair alike enough: untouched and not logged.
    auto same = diar::merge_same_voices(v, {0, 0, 0, 0}, 1, 0.55f);
    EXPECT_EQ(same.labels, (std::vector<Label>{0, 0, 0, 0}));
    same = diar::merge_same_voices(v, {0, 1, 2, 3}, 4, 0.95f);
    EXPECT_EQ(same.groups, 4u);
    EXPECT_EQ(same.labels, (std::vector<Label>{0, 1, 2, 3}));
    EXPECT_EQ(log().find("слияния"), std::string::npos);

    const auto merged = diar::merge_same_voices(v, {0, 1, 2, 3, -1}, 4, 0.55f);
    EXPECT_EQ(merged.groups, 3u);
    EXPECT_EQ(merged.labels, (std::vector<Label>{0, 1, 0, 2, -1}));
    EXPECT_NE(log().find("диаризация: кластеров 4 -> 3 после слияния одинаковых голосов"), std::string::npos);
}

TEST(Dedupe, KeepsTheFixedSpeakerAndOrdersTheRestByTalkTime) {
    diar::ClusterParams p;
    const std::vector<Vector> v{toward(2, 0, 0.3f), axis(1), axis(2)};
    // Speaker 0 is short and not strong (longest turn 2 s): folded into the
    // speaker it resembles most (2); the others are numbered by talk time.
    auto d = diar::dedupe_speakers(std::vector<float>{5, 30, 20}, std::vector<float>{2, 9, 9},
                                   std::vector<std::uint64_t>{3, 3, 3}, v, p, 0, true);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(d.remap, (std::vector<std::size_t>{1, 0, 1}));
    // With a 3-second turn it is strong: kept, third by talk time.
    d = diar::dedupe_speakers(std::vector<float>{5, 30, 20}, std::vector<float>{3, 9, 9},
                              std::vector<std::uint64_t>{3, 3, 3}, v, p, 0, true);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{1, 2, 0}));
    // Fixed: speaker 0 stays first however little it talks.
    d = diar::dedupe_speakers(std::vector<float>{5, 30, 20}, std::vector<float>{2, 9, 9},
                              std::vector<std::uint64_t>{3, 3, 3}, v, p, 1, true);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Dedupe, FoldingRules) {
    diar::ClusterParams p;
    const std::vector<Vector> v{axis(0), toward(0, 1, 0.9f), toward(0, 1, 0.85f)};
    // min_turns 2: one turn folds into the most similar kept speaker, unless
    // nobody is kept yet.
    p.min_turns = 2;
    auto d = diar::dedupe_speakers(std::vector<float>{40, 30}, std::vector<float>{9, 9},
                                   std::vector<std::uint64_t>{1, 1}, {axis(0), axis(1)}, p, 0, true);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{0}));
    EXPECT_EQ(d.remap, (std::vector<std::size_t>{0, 0}));
    p.min_turns = 1;
    // absorb_fixed false: the heaviest other speaker is kept however like the
    // fixed one it is; the next is folded into it, not into the fixed one.
    d = diar::dedupe_speakers(std::vector<float>{10, 30, 20}, std::vector<float>{9, 9, 9},
                              std::vector<std::uint64_t>{3, 3, 3}, v, p, 1, false);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(d.remap, (std::vector<std::size_t>{0, 1, 1}));
    // absorb_fixed true: both fold into the fixed speaker they resemble.
    d = diar::dedupe_speakers(std::vector<float>{10, 30, 20}, std::vector<float>{9, 9, 9},
                              std::vector<std::uint64_t>{3, 3, 3}, v, p, 1, true);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{0}));
    EXPECT_EQ(d.remap, (std::vector<std::size_t>{0, 0, 0}));
    // A share of all talk below min_talk_share folds even a strong speaker.
    p.min_talk_share = 0.2f;
    d = diar::dedupe_speakers(std::vector<float>{100, 15}, std::vector<float>{9, 9}, std::vector<std::uint64_t>{3, 3},
                              {axis(0), axis(1)}, p, 0, true);
    EXPECT_EQ(d.kept, (std::vector<std::size_t>{0}));
}

TEST(Dedupe, NaNTotalsAndMissingVectorsDoNotBreakIt) {
    diar::ClusterParams p;
    const auto d =
            diar::dedupe_speakers(std::vector<float>{std::nanf(""), 30, std::nanf(""), 20}, std::vector<float>{9, 9},
                                  std::vector<std::uint64_t>{3, 3, 3, 3}, {axis(0)}, p, 0, true);
    ASSERT_EQ(d.remap.size(), 4u);
    for (std::size_t r : d.remap) EXPECT_LT(r, d.kept.size());
    EXPECT_FALSE(d.kept.empty());
}

}  // namespace
