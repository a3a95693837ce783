/*
 * Runs the whole diarisation on scripted tone voices, then its single steps on hand-made inputs.
 * The fixture opens the segmentation model and two embedders for a test, which may change
 * parameters or swap a model in place before run() passes the shared cancel flag and gathers
 * progress. Results are checked against the script that produced the audio, and the speaker
 * numbering matters: index 0 goes to the microphone owner or, with no owner, to the longer talker
 * of the dialogue. The step tests open no model and count in 16 kHz samples, windows of 160000
 * samples and 625 frames per window.
 */
#include "diar/diarize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "asr/runtime_support.h"
#include "logs/log.h"
#include "support/diar_models.h"
#include "support/temp_env.h"

namespace {

using testsupport::kVoiceA;
using testsupport::kVoiceB;
using testsupport::kVoiceC;
using testsupport::kVoiceD;
using testsupport::Turn;

// Turns of one speaker index in the result, joined to (start, end) pairs.
std::vector<std::pair<float, float>> turns_of(const diar::Diarization& d, std::size_t speaker) {
    std::vector<std::pair<float, float>> out;
    for (const auto& s : d.segments)
        if (s.speaker == speaker) out.emplace_back(s.start, s.end);
    return out;
}

// Voices are told apart by low_hz alone, so two voices sharing that value would be merged here.
// Times are narrowed to float because the result's segments are compared as float pairs.
std::vector<std::pair<float, float>> script_of(const std::vector<Turn>& turns, testsupport::ToneVoice voice) {
    std::vector<std::pair<float, float>> out;
    for (const auto& t : turns)
        if (t.voice.low_hz == voice.low_hz) out.emplace_back(static_cast<float>(t.start), static_cast<float>(t.end));
    return out;
}

// The size check must come first, since the loop indexes both lists by the same i. A failed ASSERT
// leaves this helper but not the test that called it. The 0.1 s tolerance is a little over six
// frames of 16 ms.
void expect_turns_near(const std::vector<std::pair<float, float>>& got,
                       const std::vector<std::pair<float, float>>& want, const char* who) {
    ASSERT_EQ(got.size(), want.size()) << who;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 0.1) << who << " turn " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 0.1) << who << " turn " << i;
    }
}

// Holds one diarizer together with the cancel flag and the progress list that run() hands to it.
// Tests reach into dz between runs, so a parameter set for one run stays in force for the next one
// in the same test.
class Diarize : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // The runtime has to be chosen before the first model is opened.
        asrtest::use_build_runtime();
        auto opened = diar::open_models(testsupport::diar_segmentation(), testsupport::diar_speaker3d(),
                                        testsupport::diar_wespeaker(), false);
        ASSERT_TRUE(opened) << opened.error();
        dz = std::make_unique<diar::Diarizer>(std::move(opened).value());
    }

    // Progress is appended and not cleared between runs, so a test that counts reports must know
    // what earlier runs left in the list.
    lib::Result<diar::Diarization, diar::Error> run(const std::vector<float>& samples) {
        return diar::diarize(*dz, samples, cancel, [this](float p) { progress.push_back(p); });
    }

    // A log file that does not exist reads as empty text, so a search for a line simply finds
    // nothing when nothing has been logged yet.
    std::string log() const {
        return std::filesystem::exists(logs::log_path()) ? testsupport::read_text(logs::log_path()) : "";
    }

    std::unique_ptr<diar::Diarizer> dz;
    // Atomic because diarize() polls it while it works; a progress callback may set it in the
    // middle of a run.
    std::atomic<bool> cancel{false};
    std::vector<float> progress;
};

// Six turns without a pause between them. A has 8 + 12 + 12 = 32 s and B has 7 + 6 + 15 = 28 s,
// which fixes the order of the speaker indices. Changing a turn can swap that order and also the
// window count expected in the log.
const std::vector<Turn> kDialogue{{kVoiceA, 0.0, 8.0},   {kVoiceB, 8.0, 15.0},  {kVoiceA, 15.0, 27.0},
                                  {kVoiceB, 27.0, 33.0}, {kVoiceA, 33.0, 45.0}, {kVoiceB, 45.0, 60.0}};

TEST_F(Diarize, TwoSpeakersInTurnsComeOutAsTwoWithTheirTurns) {
    const auto result = run(testsupport::recording(kDialogue, 60.0));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->me);
    ASSERT_EQ(result->centroids.size(), 2u);
    // A talks longer (32 s against 28 s): speaker 0.
    expect_turns_near(turns_of(*result, 0), script_of(kDialogue, kVoiceA), "A");
    expect_turns_near(turns_of(*result, 1), script_of(kDialogue, kVoiceB), "B");
    for (const auto& c : result->centroids) {
        ASSERT_EQ(c.size(), 192u);  // the 3D-Speaker vectors leave diarisation
        EXPECT_NEAR(diar::similarity(c, c), 1.0f, 1e-5);
    }
    // The two tone voices must land far apart, well under the 0.55 that the log names as the limit
    // for a duplicate.
    EXPECT_LT(diar::similarity(result->centroids[0], result->centroids[1]), 0.2f);
    // The order is by start time across speakers, not grouped by speaker. Equal starts would still
    // pass.
    EXPECT_TRUE(std::is_sorted(result->segments.begin(), result->segments.end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));

    // Progress during the embedding stays below 0.9 and rises.
    ASSERT_FALSE(progress.empty());
    // The first report is exactly zero, made before any share of the work is counted.
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress.back(), 0.9f);
    const std::string text = log();
    // 60 s are 960000 samples. Windows of 160000 samples start at 0, 80000 and so on up to 800000,
    // which makes 11.
    EXPECT_NE(text.find("диаризация: 1 мин, окон 11, кропов "), std::string::npos) << text;
    // The log counts speakers from 1, while segments and centroids count from 0, so speakers 0 and
    // 1 appear here as 1 and 2.
    EXPECT_NE(text.find("диаризация: спикеров 2, самые похожие 1 и 2 — косинус "), std::string::npos) << text;
    EXPECT_NE(text.find("(дубль от 0.55)"), std::string::npos) << text;
}

// Having nobody to hear is a success with empty lists, not an error. The loop covers no samples at
// all, 30 s of zeros and 12 s at a constant 0.001.
TEST_F(Diarize, NothingToHearGivesAnEmptyResult) {
    // Empty, silent, and steady-tone-free quiet below the detector.
    for (const auto& samples :
         {std::vector<float>{}, std::vector<float>(16000 * 30, 0.0f), std::vector<float>(16000 * 12, 0.001f)}) {
        const auto result = run(samples);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_FALSE(result->me);
        EXPECT_TRUE(result->segments.empty());
        EXPECT_TRUE(result->centroids.empty());
    }
    // Checked after the three runs together: a run that finds no speech writes no diarisation
    // line.
    EXPECT_EQ(log().find("диаризация"), std::string::npos);
}

TEST_F(Diarize, NonFiniteSamplesOnlySilenceTheirOwnFrames) {
    auto samples = testsupport::recording(kDialogue, 60.0);
    // Spreads 20 NaN samples over the minute, about one every 3 s, starting at 5000 and ending at
    // 928609. They fall into the turns of both speakers.
    for (std::size_t i = 5000; i < samples.size(); i += 48611) samples[i] = std::nanf("");
    // Sample 400000 is at 25 s, inside A's turn from 15 to 27 s.
    samples[400000] = INFINITY;
    const auto result = run(samples);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->centroids.size(), 2u);
    // A single NaN reaching an average would make the whole centroid NaN, so each component is
    // looked at.
    for (const auto& c : result->centroids)
        for (float v : c) ASSERT_TRUE(std::isfinite(v));
    // The same turns as with undamaged audio: a bad sample may neither split a turn nor move its
    // edges by more than the tolerance.
    expect_turns_near(turns_of(*result, 0), script_of(kDialogue, kVoiceA), "A");
    expect_turns_near(turns_of(*result, 1), script_of(kDialogue, kVoiceB), "B");
}

// Covers a recording shorter than one 10 s window, one with only 1.5 s of speech, and two that
// need several overlapping windows. The last has silence at both ends. In each case the
// overlapping windows must agree on one speaker and one unbroken turn.
TEST_F(Diarize, OneSpeakerShortOrLongIsOneSpeaker) {
    const struct {
        double seconds;
        double start;
        double end;
    } cases[] = {{6.25, 0.0, 6.25}, {3.0, 1.0, 2.5}, {40.0, 0.0, 40.0}, {23.0, 2.0, 21.0}};
    for (const auto& c : cases) {
        const auto result = run(testsupport::recording({{kVoiceB, c.start, c.end}}, c.seconds));
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(result->centroids.size(), 1u) << c.seconds;
        expect_turns_near(turns_of(*result, 0), {{static_cast<float>(c.start), static_cast<float>(c.end)}}, "B");
    }
}

TEST_F(Diarize, TooShortSpeechMakesNoCrop) {
    // 0.2 s of speech in a window is below the 0.25 s a crop needs.
    const auto result = run(testsupport::recording({{kVoiceA, 3.0, 3.2}}, 10.0));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->centroids.empty());
}

TEST_F(Diarize, FourVoicesInEveryWindowShareTheThreeLocalSpeakers) {
    // The segmentation has three local speakers; C and D both land on the
    // third, so their crops mix and they come out as one speaker, while A and
    // B stay apart.
    std::vector<Turn> turns;
    // Four blocks of 10 s, in which A and B get 3 s each and C and D get 2 s each. Since the
    // pattern repeats every 10 s, a full window holds four voices wherever it starts.
    for (double s = 0; s < 40; s += 10) {
        turns.push_back({kVoiceA, s, s + 3});
        turns.push_back({kVoiceB, s + 3, s + 6});
        turns.push_back({kVoiceC, s + 6, s + 8});
        turns.push_back({kVoiceD, s + 8, s + 10});
    }
    const auto result = run(testsupport::recording(turns, 40.0));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->centroids.size(), 3u);
    std::set<std::size_t> a, b, cd;
    for (const auto& s : result->segments) {
        ASSERT_LT(s.speaker, 3u);
        // Folds a segment's middle back into its 10 s block to find out whose turn it was. A
        // segment from 13 to 16 s has its middle at 14.5, which folds to 4.5 and counts as B. C
        // and D share a bucket, as 6 to 10 s may come back as one turn.
        const double mid = std::fmod((s.start + s.end) / 2, 10.0);
        (mid < 3 ? a : mid < 6 ? b : cd).insert(s.speaker);
    }
    // One index per set means that a voice keeps its number through the four blocks; the
    // comparisons below then show that the three numbers differ.
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(cd.size(), 1u);
    EXPECT_NE(*a.begin(), *b.begin());
    EXPECT_NE(*a.begin(), *cd.begin());
    EXPECT_NE(*b.begin(), *cd.begin());
}

TEST_F(Diarize, TheMicrophoneOwnerIsSpeakerZero) {
    // B is the owner here although A talks longer.
    for (const auto& t : kDialogue)
        if (t.voice.low_hz == kVoiceB.low_hz)
            dz->params.mic_spans.push_back({static_cast<float>(t.start), static_cast<float>(t.end)});
    const auto result = run(testsupport::recording(kDialogue, 60.0));
    ASSERT_TRUE(result) << result.error().message;
    // The optional is compared as a whole: an owner must have been found, and found at index 0.
    ASSERT_EQ(result->me, std::optional<std::size_t>(0));
    ASSERT_EQ(result->centroids.size(), 2u);
    // Compared with the run without microphone spans, the two indices have changed places, because
    // the owner goes before talk time.
    expect_turns_near(turns_of(*result, 0), script_of(kDialogue, kVoiceB), "B");
    expect_turns_near(turns_of(*result, 1), script_of(kDialogue, kVoiceA), "A");
    EXPECT_NE(log().find("(микрофон известен: "), std::string::npos);

    // Spans where nobody speaks: no owner, nothing shifted.
    dz->params.mic_spans = {{100.0f, 120.0f}};
    // The spans lie past the end of the 60 s recording, so no speech overlaps them and the
    // numbering by talk time returns.
    const auto none = run(testsupport::recording(kDialogue, 60.0));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->me);
    expect_turns_near(turns_of(*none, 0), script_of(kDialogue, kVoiceA), "A");
}

// The span covers the whole recording, so no crop is left over for clustering. The result must
// still hold the owner's centroid and turn rather than come back empty.
TEST_F(Diarize, AllCropsTheOwnersMakeOneSpeaker) {
    dz->params.mic_spans = {{0.0f, 30.0f}};
    const auto result = run(testsupport::recording({{kVoiceA, 1.0, 29.0}}, 30.0));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->me, std::optional<std::size_t>(0));
    ASSERT_EQ(result->centroids.size(), 1u);
    expect_turns_near(turns_of(*result, 0), {{1.0f, 29.0f}}, "A");
}

TEST_F(Diarize, AskedCountIsKept) {
    const auto samples = testsupport::recording(kDialogue, 60.0);
    // One speaker is forced although the audio has two clearly different voices, so the count wins
    // over the similarity.
    dz->params.num_speakers = 1;
    auto one = run(samples);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->centroids.size(), 1u);
    for (const auto& s : one->segments) EXPECT_EQ(s.speaker, 0u);

    // With the owner known, the others are clustered into count - 1 = 1.
    dz->params.num_speakers = 2;
    // These are B's turns in the dialogue. The asked count includes the owner, so A is the single
    // remaining cluster and gets index 1.
    dz->params.mic_spans = {{8.0f, 15.0f}, {27.0f, 33.0f}, {45.0f, 60.0f}};
    auto two = run(samples);
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(two->me, std::optional<std::size_t>(0));
    ASSERT_EQ(two->centroids.size(), 2u);
    expect_turns_near(turns_of(*two, 1), script_of(kDialogue, kVoiceA), "A");
}

TEST_F(Diarize, CancelStopsWithCancelled) {
    const auto samples = testsupport::recording(kDialogue, 60.0);
    // With the flag up before the start, the run ends before its first progress report, even the
    // one at zero.
    cancel = true;
    auto at_start = run(samples);
    ASSERT_FALSE(at_start);
    EXPECT_TRUE(at_start.error().is_cancelled());
    EXPECT_EQ(at_start.error().message, "задача отменена");
    EXPECT_TRUE(progress.empty());

    // Raised during the embedding: the progress seen stays below 0.9.
    cancel = false;
    // Calls diarize() directly because the callback has to raise the flag itself. The list is
    // still empty from the first part, so the size reaches 2 on this run's second report, and a
    // later report would show that the flag was not seen.
    auto during = diar::diarize(*dz, samples, cancel, [&](float p) {
        progress.push_back(p);
        if (progress.size() == 2) cancel = true;
    });
    ASSERT_FALSE(during);
    EXPECT_TRUE(during.error().is_cancelled());
    EXPECT_EQ(progress.size(), 2u);
    EXPECT_LT(progress.back(), 0.9f);
}

TEST_F(Diarize, UnusableSegmentationOutputIsAnError) {
    auto wide = asr::open_session(testsupport::diar_test_models() / "segmentation_wide.onnx", false);
    ASSERT_TRUE(wide) << wide.error();
    // The model itself opens without trouble; only the shape of its output is unusable, so the
    // failure shows up in the run.
    dz->segmentation = std::move(wide).value();
    const auto result = run(testsupport::recording(kDialogue, 20.0));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().is_cancelled());
    // The 20 s recording has windows at 0, 80000 and 160000, which is the 3 in the shape; 625 is
    // the frame count. The text names the shape actually received.
    EXPECT_NE(result.error().message.find("Модель сегментации вернула выход формы [3, 625, 9]"), std::string::npos)
            << result.error().message;
}

// Segmentation succeeds here and the replaced embedder fails later. Its message must reach the
// caller with the file name in it, and must not look like a cancelled run.
TEST_F(Diarize, EmbedderFailureEndsTheRun) {
    auto flat = diar::open_embedder(testsupport::diar_test_models() / "embedder_flat.onnx", false);
    ASSERT_TRUE(flat) << flat.error();
    dz->speaker3d = std::move(flat).value();
    const auto result = run(testsupport::recording(kDialogue, 20.0));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().is_cancelled());
    EXPECT_NE(result.error().message.find("embedder_flat.onnx"), std::string::npos) << result.error().message;
}

// Starts go up by 80000 samples, and the last window is moved back so that it ends with the
// recording: for 200000 samples that is 200000 - 160000 = 40000. One sample over a window is
// enough for a second start, at 1. Up to 160000 samples, none included, there is a single window
// at 0.
TEST(DiarizeSteps, WindowStarts) {
    const struct {
        std::size_t n;
        std::vector<std::size_t> starts;
    } cases[] = {{0, {0}},
                 {100000, {0}},
                 {160000, {0}},
                 {160001, {0, 1}},
                 {200000, {0, 40000}},
                 {240000, {0, 80000}},
                 {400000, {0, 80000, 160000, 240000}}};
    for (const auto& c : cases) EXPECT_EQ(diar::window_starts(c.n), c.starts) << c.n;
}

// A gap of 0.2 s is closed and one of 0.4 s stays. Spans that are empty, reversed or not finite
// are dropped, and a negative start is raised to 0. The input may be unsorted: 1 to 2 and 1.5 to 7
// join to 1 to 7, which swallows 5 to 6.
TEST(DiarizeSteps, OwnerSpansAreCleanedAndJoined) {
    using S = std::vector<diar::Span>;
    const struct {
        S in;
        S out;
    } cases[] = {
            {{{1.0f, 2.0f}, {2.2f, 3.0f}}, {{1.0f, 3.0f}}},
            {{{1.0f, 2.0f}, {2.4f, 3.0f}}, {{1.0f, 2.0f}, {2.4f, 3.0f}}},
            {{{2.0f, 2.0f}, {3.0f, 1.0f}, {std::nanf(""), 4.0f}, {1.0f, INFINITY}}, {}},
            {{{-0.5f, 1.0f}}, {{0.0f, 1.0f}}},
            {{{5.0f, 6.0f}, {1.0f, 2.0f}, {1.5f, 7.0f}}, {{1.0f, 7.0f}}},
    };
    for (const auto& c : cases) EXPECT_EQ(diar::join_owner_spans(c.in), c.out);
}

TEST(DiarizeSteps, OwnerShareAndPicks) {
    // 100 active frames of local speaker 1 from frame 0 on (16 ms frames).
    diar::WindowActivity w;
    w.start = 0;
    // One row of three values per frame, so local speaker s in frame t is at t * 3 + s.
    w.activity.assign(625 * 3, 0.0f);
    for (std::size_t t = 0; t < 100; ++t) w.activity[t * 3 + 1] = 1.0f;
    const float d = 10.0f / 625.0f;
    auto covering = [&](std::size_t frames) { return std::vector<diar::Span>{{0.0f, frames * d}}; };
    // The share is taken of the crop's active frames, not of the window: 59 of 100 is too little
    // and 60 is enough.
    EXPECT_FALSE(diar::owner_crop(w, 1, 625, covering(59)));
    EXPECT_TRUE(diar::owner_crop(w, 1, 625, covering(60)));
    EXPECT_FALSE(diar::owner_crop(w, 0, 625, covering(625)));  // no active frame
    EXPECT_FALSE(diar::owner_crop(w, 1, 625, {}));

    // Up to 24 crops are taken as they are. Beyond that, 24 are spread evenly at i * n / 24
    // rounded down: with 100 crops, pick 6 is 600 / 24 = 25, pick 7 is 29 and the last one is 2300
    // / 24 = 95.
    EXPECT_EQ(diar::owner_picks(3), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(diar::owner_picks(24).size(), 24u);
    const auto picks = diar::owner_picks(100);
    ASSERT_EQ(picks.size(), 24u);
    EXPECT_EQ(std::vector<std::size_t>(picks.begin(), picks.begin() + 8),
              (std::vector<std::size_t>{0, 4, 8, 12, 16, 20, 25, 29}));
    EXPECT_EQ(picks.back(), 95u);
}

TEST(DiarizeSteps, CropLabelsShiftBehindTheOwner) {
    // These are crop indices, and the label list runs parallel to them. Without an owner, label 1
    // goes to crop 2, and crop 1, which is in neither list, gets -1. With crop 1 as the owner's it
    // gets 0 and the cluster labels move up by one. Crop 3 has no label in the second call and
    // stays at -1.
    const std::vector<std::size_t> others{0, 2, 3};
    EXPECT_EQ(diar::label_crops(4, others, std::vector<diar::Label>{0, 1, -1}, std::vector<std::size_t>{}),
              (std::vector<diar::Label>{0, -1, 1, -1}));
    EXPECT_EQ(diar::label_crops(4, others, std::vector<diar::Label>{0, 1}, std::vector<std::size_t>{1}),
              (std::vector<diar::Label>{1, 0, 2, -1}));
}

TEST(DiarizeSteps, VotesJoinCloseRunsAndDropShortOnes) {
    // One window of 625 frames (16 ms): speaker 0 active in frames 0-99, a gap
    // of 30 frames (0.48 s, joined), 130-199; then 400-416 (17 frames, below
    // the 18 frames of 0.3 s: dropped) and 500-517 (18 frames: kept).
    diar::WindowActivity w;
    w.activity.assign(625 * 3, 0.0f);
    // The range is half open, so on(400, 417) sets 17 frames.
    auto on = [&](std::size_t a, std::size_t b) {
        for (std::size_t t = a; t < b; ++t) w.activity[t * 3] = 1.0f;
    };
    on(0, 100);
    on(130, 200);
    on(400, 417);
    on(500, 518);
    const std::vector<diar::WindowActivity> windows{w};
    // The crop points to window 0 and local speaker 0, and the label at the same position in the
    // label list says which speaker that is in the result.
    const std::vector<diar::Crop> crops{{0, 0, 1.0f}};
    const auto turns = diar::vote_segments(windows, 625, crops, std::vector<diar::Label>{0}, 160000);
    const float d = 10.0f / 625.0f;
    ASSERT_EQ(turns.size(), 2u);
    // A turn ends at the frame after its last active one, so frames 0 to 199 give 0 to 3.2 s. The
    // equality is exact, which needs times computed as frame number times d.
    EXPECT_EQ(turns[0], (diar::Segment{0, 0.0f, 200 * d}));
    // 0.3 s is 18.75 frames, cut down to 18, so this turn is kept although it lasts 0.288 s.
    EXPECT_EQ(turns[1], (diar::Segment{0, 500 * d, 518 * d}));
}

TEST(DiarizeSteps, OverlappingWindowsNeedMoreThanHalfTheVotes) {
    // Two windows overlap by half; the second says the speaker talks where the
    // first says nothing: half the votes is not enough.
    diar::WindowActivity a, b;
    a.start = 0;
    b.start = 80000;
    a.activity.assign(625 * 3, 0.0f);
    b.activity.assign(625 * 3, 0.0f);
    for (std::size_t t = 0; t < 100; ++t) b.activity[t * 3 + 2] = 1.0f;    // covered by both windows
    for (std::size_t t = 400; t < 500; ++t) b.activity[t * 3 + 2] = 1.0f;  // by the second only
    // Only the second window has a crop. The first still counts as a voter on the frames it
    // covers, which is why the early activity gets 1 vote of 2.
    const std::vector<diar::Crop> crops{{1, 2, 3.2f}};
    const auto turns = diar::vote_segments(std::vector<diar::WindowActivity>{a, b}, 625, crops,
                                           std::vector<diar::Label>{4}, 240000);
    const float d = 10.0f / 625.0f;
    // 5 s is 312.5 frames, and rounding gives 313. Local frames 400 to 499 become 713 to 812, past
    // the 625 frames of the first window, so one vote of one carries them. Label 4 comes through
    // without renumbering.
    const float o = std::round(5.0f / d);  // the second window's first global frame
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0], (diar::Segment{4, (o + 400) * d, (o + 500) * d}));
}

}  // namespace
