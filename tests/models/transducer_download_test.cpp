/*
 * Checks which files of a transducer model are chosen and fetched, and how progress is reported
 * meanwhile. A test puts files on the fixture's server or on disk, calls download_transducer, then
 * compares the requests, the events and the files left behind. The quantised pair is tried first;
 * a 404 on one of its files switches to the full-precision set, while a server error there fails
 * the run. Progress runs on one bar of 10000 cut into thirds, for encoder, decoder and vocabulary.
 */
#include <gtest/gtest.h>

#include "models/model_sets.h"
#include "models/models_fixture.h"

namespace {

namespace fs = std::filesystem;
using modeltest::blob;
using modeltest::Progress;
using testsupport::HttpReply;

constexpr const char* kTdtRepo = "dovrast/parakeet-tdt-0.6b-v3-onnx";
constexpr const char* kQEnc = "encoder-model.int8.onnx";
constexpr const char* kQDec = "decoder_joint-model.int8.onnx";
constexpr const char* kEnc = "encoder-model.onnx";
constexpr const char* kData = "encoder-model.onnx.data";
constexpr const char* kDec = "decoder_joint-model.onnx";
constexpr const char* kVocab = "vocab.txt";

class TransducerDownload : public modeltest::HubTest {
protected:
    // The slash of the repository id becomes an underscore in the folder name. place_file has to
    // spell the same folder, or the downloader would not see the placed files.
    fs::path folder() const { return models() / "asr" / "dovrast_parakeet-tdt-0.6b-v3-onnx"; }
    // Both blob arguments come from the name, so the served and the placed copy of a file agree:
    // vocab.txt has 9 characters and gives 2900 and 'v'.
    static std::string content(const std::string& file) { return blob(2000 + file.size() * 100, file[0]); }
    void serve_file(const std::string& file) { serve(kTdtRepo, file, content(file)); }
    void place_file(const std::string& file) { place("asr/dovrast_parakeet-tdt-0.6b-v3-onnx/" + file, content(file)); }
    std::vector<std::string> files_requested() const {
        std::vector<std::string> out;
        // Keeps what follows the last slash. Requests answered with 404 are listed too, which is
        // how the tests see the probes.
        for (const auto& path : requested()) out.push_back(path.substr(path.rfind('/') + 1));
        return out;
    }
    // Files named by the events, in order, without repeats in a row.
    std::vector<std::string> event_files() const {
        std::vector<std::string> out;
        // empty() must come first, since back() on an empty vector is undefined. A file that
        // returns after another one is listed again.
        for (const auto& e : progress())
            if (out.empty() || out.back() != e.file) out.push_back(e.file);
        return out;
    }
};

TEST_F(TransducerDownload, AllPresentMeansEventsOnly) {
    for (const char* f : {kQEnc, kQDec, kEnc, kData, kDec, kVocab}) place_file(f);
    const auto r = models::download_transducer(kTdtRepo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(requested().empty());
    // Slot ends are truncated thirds: 10000 / 3 gives 3333 and 20000 / 3 gives 6666. Both pairs
    // are reported when both are on disk, the external weights get no event of their own, and
    // vocab.txt appears twice, for its slot end and for the closing event.
    const std::vector<Progress> expected{{"asr", kQEnc, 3333, 10000},   {"asr", kQDec, 6666, 10000},
                                         {"asr", kEnc, 3333, 10000},    {"asr", kDec, 6666, 10000},
                                         {"asr", kVocab, 10000, 10000}, {"asr", kVocab, 10000, 10000}};
    EXPECT_EQ(progress(), expected);
    // With both encoders on disk the quantised one is preferred.
    EXPECT_EQ(models::transducer_files(kTdtRepo)->encoder, folder() / kQEnc);
}

TEST_F(TransducerDownload, QuantisedPairWithVocabSkipsTheFullPrecisionFiles) {
    for (const char* f : {kQEnc, kQDec, kVocab}) place_file(f);
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    EXPECT_TRUE(requested().empty());
    const std::vector<Progress> expected{{"asr", kQEnc, 3333, 10000},
                                         {"asr", kQDec, 6666, 10000},
                                         {"asr", kVocab, 10000, 10000},
                                         {"asr", kVocab, 10000, 10000}};
    EXPECT_EQ(progress(), expected);
}

TEST_F(TransducerDownload, FreshInstallFetchesTheQuantisedSetOnThirds) {
    for (const char* f : {kQEnc, kQDec, kEnc, kData, kDec, kVocab}) serve_file(f);
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    EXPECT_EQ(files_requested(), (std::vector<std::string>{kQEnc, kQDec, kVocab}));
    const auto events = progress();
    for (const auto& e : events) {
        // Slots start at 0, 3333 and 6666. The bound start + 3334 leaves one unit for rounding, so
        // the encoder may reach 3334 and the decoder 6667; the last slot has to run up to 10000
        // and gets its own bound.
        const std::uint64_t start = e.file == kQEnc ? 0 : e.file == kQDec ? 3333 : 6666;
        EXPECT_GE(e.done, start) << e;
        EXPECT_LE(e.done, start == 6666 ? 10000u : start + 3334) << e;
    }
    EXPECT_EQ(events.back(), (Progress{"asr", kVocab, 10000, 10000}));
}

TEST_F(TransducerDownload, WithoutAQuantisedPairTheFullPrecisionSetIsFetched) {
    for (const char* f : {kEnc, kData, kDec, kVocab}) serve_file(f);
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    // The quantised encoder is not served and answers 404. That settles the choice, so the
    // quantised decoder is not even asked for.
    EXPECT_EQ(files_requested(), (std::vector<std::string>{kQEnc, kEnc, kData, kDec, kVocab}));
    EXPECT_EQ(event_files(), (std::vector<std::string>{kEnc, kData, kDec, kVocab}));
    for (const auto& e : progress())
        if (e.file == kData) {
            EXPECT_LE(e.done, 3333u) << "the companion reports on the encoder's slot";
        }
    EXPECT_EQ(models::transducer_files(kTdtRepo)->encoder, folder() / kEnc);
}

TEST_F(TransducerDownload, AStrayQuantisedEncoderIsLeftWhenTheDecoderIsMissing) {
    place_file(kQEnc);
    for (const char* f : {kEnc, kData, kDec, kVocab}) serve_file(f);
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    // The encoder on disk is not requested; the 404 on its decoder is what switches to the
    // full-precision set. The pair stays incomplete, so transducer_files must not pick the stray
    // encoder.
    EXPECT_EQ(files_requested(), (std::vector<std::string>{kQDec, kEnc, kData, kDec, kVocab}));
    EXPECT_TRUE(fs::exists(folder() / kQEnc));
    EXPECT_EQ(models::transducer_files(kTdtRepo)->encoder, folder() / kEnc);
}

TEST_F(TransducerDownload, ARepositoryWithoutExternalWeightsIsComplete) {
    for (const char* f : {kEnc, kDec, kVocab}) serve_file(f);
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    // A 404 on the external weights means the repository has none. It is accepted at once, without
    // a retry.
    EXPECT_EQ(hits(kTdtRepo, kData), 1);
    EXPECT_FALSE(fs::exists(folder() / kData));
}

TEST_F(TransducerDownload, AnEncoderOnDiskWithoutItsWeightsGetsThemNow) {
    // An earlier run fetched the encoder and then lost its weights to a
    // network failure; the encoder alone could never be loaded.
    for (const char* f : {kEnc, kDec, kVocab}) place_file(f);
    serve_file(kData);
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    EXPECT_EQ(files_requested(), (std::vector<std::string>{kQEnc, kData}));
    EXPECT_EQ(testsupport::read_text(folder() / kData), content(kData));

    // A failure other than 404 fails the set.
    fs::remove(folder() / kData);
    serve_replies(kTdtRepo, kData, {HttpReply::code(500)});
    EXPECT_FALSE(models::download_transducer(kTdtRepo));
}

// Only the external weights may be absent. The vocabulary is required and comes last, so the other
// files are requested before the run fails.
TEST_F(TransducerDownload, A404OnAFullPrecisionFileIsAnError) {
    for (const char* f : {kEnc, kData, kDec}) serve_file(f);  // no vocab.txt
    const auto r = models::download_transducer(kTdtRepo);
    ASSERT_FALSE(r);
    EXPECT_EQ(files_requested(), (std::vector<std::string>{kQEnc, kEnc, kData, kDec, kVocab}));
}

TEST_F(TransducerDownload, ANetworkFailureOfTheQuantisedDecoderFailsThenResumes) {
    serve_file(kQEnc);
    serve_file(kVocab);
    serve(kTdtRepo, kQDec, content(kQDec));
    serve_replies(kTdtRepo, kQDec, {HttpReply::code(503)});
    ASSERT_FALSE(models::download_transducer(kTdtRepo));
    // The single 503 reply answers three attempts, after which the run stops before the
    // vocabulary.
    EXPECT_EQ(hits(kTdtRepo, kQDec), 3);
    EXPECT_EQ(hits(kTdtRepo, kVocab), 0);

    serve_file(kQDec);
    // Events of both runs add up in one list, so this count is the index of the second run's first
    // event.
    const std::size_t before = progress().size();
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    EXPECT_EQ(progress()[before], (Progress{"asr", kQEnc, 3333, 10000}));  // present now
    // Still one hit after two runs: the encoder saved by the failed run is reused.
    EXPECT_EQ(hits(kTdtRepo, kQEnc), 1);
}

TEST_F(TransducerDownload, WithoutAnnouncedLengthsEachFileStaysAtItsSlotStart) {
    for (const char* f : {kQEnc, kQDec, kVocab}) {
        serve_file(f);
        HttpReply r = HttpReply::ok(content(f));
        // A chunked reply carries no Content-Length, so no share of the file can be worked out and
        // its events stay at 0, 3333 or 6666.
        r.chunked = true;
        serve_replies(kTdtRepo, f, {r});
    }
    ASSERT_TRUE(models::download_transducer(kTdtRepo));
    auto events = progress();
    // The closing event sits at 10000, not at the vocabulary's slot start, and would break the
    // loop below.
    events.pop_back();  // the closing event
    for (const auto& e : events) EXPECT_EQ(e.done, e.file == kQEnc ? 0u : e.file == kQDec ? 3333u : 6666u) << e;
}

TEST_F(TransducerDownload, NoEncoderAnywhereGivesTheServersAnswer) {
    place_file(kVocab);
    const auto r = models::download_transducer(kTdtRepo);
    ASSERT_FALSE(r);
    // The reported address is that of the full-precision encoder, the second one tried. The run
    // ends there, without asking for decoders.
    EXPECT_EQ(r.error(), "сервер ответил кодом 404: " + hub.url(hub_path(kTdtRepo, kEnc)));
    EXPECT_EQ(files_requested(), (std::vector<std::string>{kQEnc, kEnc}));
}

}  // namespace
