/*
 * Runs models::download_gigaam against the loopback hub and checks which files it requests, what
 * it leaves on disk and which progress figures it reports. Each test first sets up files already
 * on disk (place_file) or offered by the hub (serve_file), then downloads and reads the outcome
 * back through requested, hits and progress. Both helpers take their bytes from content, so a
 * placed file and a served one carry the same digest.
 */
#include <gtest/gtest.h>

#include "models/model_sets.h"
#include "models/models_fixture.h"

namespace {

namespace fs = std::filesystem;
using modeltest::blob;
using modeltest::Progress;
using testsupport::HttpReply;

using modeltest::kGigaamV4Files;
using modeltest::kGigaamV4Repo;
constexpr const char* kV3 = "dovrast/gigaam-v3-onnx";
constexpr std::uint64_t kTotal = 276'747'279;

class GigaamDownload : public modeltest::HubTest {
protected:
    // The length follows the file name, so names sharing the seed character still get different
    // bytes: the v4 names have 'r' at index 3, but the 25-character encoder name gives 3000 + 25 *
    // 50 = 4250 bytes and the 20-character decoder name 4000.
    static std::string content(const std::string& file) { return blob(3000 + file.size() * 50, file[3]); }
    void serve_file(const std::string& repo, const std::string& file) { serve(repo, file, content(file)); }
    void place_file(const std::string& repo, const std::string& file) {
        place("asr/" + models::folder_name(repo) + "/" + file, content(file));
    }
    fs::path folder(const std::string& repo) const { return models() / "asr" / models::folder_name(repo); }
    std::size_t events_before_ = 0;
};

TEST_F(GigaamDownload, V4CompleteSendsOneEvent) {
    for (const char* f : kGigaamV4Files) place_file(kGigaamV4Repo, f);
    const auto r = models::download_gigaam(kGigaamV4Repo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, folder(kGigaamV4Repo));
    EXPECT_TRUE(requested().empty());
    // With nothing to fetch, completion is still reported once, with done equal to total.
    EXPECT_EQ(progress(), (std::vector<Progress>{{"asr", "v4_rnnt_encoder.int8.onnx", kTotal, kTotal}}));
}

TEST_F(GigaamDownload, V4CountsBytesAgainstTheFixedSizes) {
    place_file(kGigaamV4Repo, "v4_rnnt_encoder.int8.onnx");
    // The vocabulary's body is twice its table size: its share stays capped.
    serve(kGigaamV4Repo, "v4_rnnt_e2e_vocab.txt", blob(20'000, 'v'));
    serve_file(kGigaamV4Repo, "v4_rnnt_decoder.onnx");
    serve_file(kGigaamV4Repo, "v4_rnnt_joint.onnx");
    ASSERT_TRUE(models::download_gigaam(kGigaamV4Repo));
    const auto events = progress();
    std::uint64_t last = 0;
    // The last event is left out: it jumps to the total under the encoder's name and is checked
    // after the loop.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e.total, kTotal);
        if (e.file == "v4_rnnt_e2e_vocab.txt") {
            EXPECT_LE(e.done, 9'982u) << e;
        }
        if (e.file == "v4_rnnt_decoder.onnx") {
            EXPECT_GE(e.done, 9'982u) << e;
        }
        if (e.file == "v4_rnnt_joint.onnx") {
            // Finished files count with their fixed sizes, here 9'982 + 5'011'560 = 5'021'542,
            // although the served decoder body has 4000 bytes.
            EXPECT_GE(e.done, 9'982u + 5'011'560u) << e;
        }
        EXPECT_GE(e.done, last) << e;
        last = e.done;
    }
    EXPECT_EQ(events.back(), (Progress{"asr", "v4_rnnt_encoder.int8.onnx", kTotal, kTotal}));
}

TEST_F(GigaamDownload, V4WithOnlyTheEncoderMissingStartsFromTheCreditedBytes) {
    for (const char* f : {"v4_rnnt_e2e_vocab.txt", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx"})
        place_file(kGigaamV4Repo, f);
    serve_file(kGigaamV4Repo, "v4_rnnt_encoder.int8.onnx");
    ASSERT_TRUE(models::download_gigaam(kGigaamV4Repo));
    const auto events = progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().file, "v4_rnnt_encoder.int8.onnx");
    // The three placed files are credited with 6'338'182 bytes; strictly greater means the first
    // event already includes received encoder bytes.
    EXPECT_GT(events.front().done, 6'338'182u);
    // The served encoder has 4250 bytes, so the count stays at or below 6'342'432 until the final
    // event jumps to the total.
    EXPECT_LE(events[events.size() - 2].done, 6'338'182u + content("v4_rnnt_encoder.int8.onnx").size());
}

TEST_F(GigaamDownload, V4MissingJointStopsWithTheDownloadError) {
    serve_file(kGigaamV4Repo, "v4_rnnt_e2e_vocab.txt");
    serve_file(kGigaamV4Repo, "v4_rnnt_decoder.onnx");
    const auto r = models::download_gigaam(kGigaamV4Repo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "сервер ответил кодом 404: " + hub.url(hub_path(kGigaamV4Repo, "v4_rnnt_joint.onnx")));
    EXPECT_TRUE(fs::exists(folder(kGigaamV4Repo) / "v4_rnnt_decoder.onnx"));
    // The failure at the joint file ends the run before the encoder is requested, while the
    // decoder fetched earlier stays on disk.
    EXPECT_EQ(hits(kGigaamV4Repo, "v4_rnnt_encoder.int8.onnx"), 0);
    EXPECT_NE(progress().back().file, "v4_rnnt_encoder.int8.onnx");
}

TEST_F(GigaamDownload, V3FallsBackToTheFullGraph) {
    struct Case {
        const char* what;
        HttpReply quantised;
    };
    const Case cases[] = {
            {"no quantised graph", HttpReply::code(404)},
            {"quantised graph with a wrong digest", HttpReply::ok("not the pinned bytes")},
    };
    for (const auto& c : cases) {
        fs::remove_all(models());
        serve_file(kV3, "v3_e2e_ctc_vocab.txt");
        serve_file(kV3, "v3_e2e_ctc.onnx");
        serve_file(kV3, "v3_e2e_ctc.int8.onnx");
        // Changes the reply but not the pins, so the second case delivers bytes that do not match
        // the digest pinned by serve_file.
        serve_replies(kV3, "v3_e2e_ctc.int8.onnx", {c.quantised});
        // The recorder keeps the events of earlier cases, so the checks below start from this
        // count.
        events_before_ = progress().size();
        const auto r = models::download_gigaam(kV3);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(hits(kV3, "v3_e2e_ctc.int8.onnx"), 1) << c.what;
        EXPECT_EQ(models::gigaam_v3_files(folder(kV3))->model, folder(kV3) / "v3_e2e_ctc.onnx") << c.what;
        const auto events = progress();
        for (std::size_t i = events_before_; i + 1 < events.size(); ++i) {
            const auto& e = events[i];
            if (e.file == "v3_e2e_ctc_vocab.txt") {
                // The total of 10000 is shared in halves: the vocabulary fills up to 5000 and the
                // graph counts on from there.
                EXPECT_LE(e.done, 5000u) << e;
            }
            if (e.file == "v3_e2e_ctc.onnx") {
                EXPECT_GE(e.done, 5000u) << e;
            }
        }
        EXPECT_EQ(events.back(), (Progress{"asr", "v3_e2e_ctc_vocab.txt", 10000, 10000})) << c.what;
    }
}

TEST_F(GigaamDownload, V3BothGraphsFailingReturnsTheSecondError) {
    serve_file(kV3, "v3_e2e_ctc_vocab.txt");
    const auto r = models::download_gigaam(kV3);
    ASSERT_FALSE(r);
    // Neither graph is served, so both attempts get a 404; the error names the full graph, which
    // is tried last.
    EXPECT_EQ(r.error(), "сервер ответил кодом 404: " + hub.url(hub_path(kV3, "v3_e2e_ctc.onnx")));
    EXPECT_TRUE(fs::exists(folder(kV3) / "v3_e2e_ctc_vocab.txt"));
}

TEST_F(GigaamDownload, V3WithVocabAndFullGraphFetchesNothing) {
    place_file(kV3, "v3_e2e_ctc_vocab.txt");
    place_file(kV3, "v3_e2e_ctc.onnx");
    ASSERT_TRUE(models::download_gigaam(kV3));
    EXPECT_TRUE(requested().empty());
    EXPECT_EQ(progress(), (std::vector<Progress>{{"asr", "v3_e2e_ctc_vocab.txt", 10000, 10000}}));
}

TEST_F(GigaamDownload, LayoutFollowsTheIdWhateverItsCase) {
    const std::string custom = "Owner/GigaAM-RNNT-Custom";
    // This repository has no manifest row, so serve pins no digest and hub_path falls back to
    // main; the download succeeds and leaves a warning in the log.
    for (const char* f : kGigaamV4Files) serve_file(custom, f);
    ASSERT_TRUE(models::download_gigaam(custom));
    EXPECT_TRUE(models::gigaam_v4_files(folder(custom)));
    EXPECT_NE(log_text().find("загрузка без контрольной суммы: Owner/GigaAM-RNNT-Custom/v4_rnnt_joint.onnx не "
                              "закреплён в манифесте"),
              std::string::npos);
}

}  // namespace
