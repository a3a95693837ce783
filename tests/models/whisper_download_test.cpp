/*
 * Checks that the six files of a Whisper model are fetched in a fixed order into one folder, that
 * files already present are skipped, and that failures stop the set or leave the model
 * uninstalled. Tests fill the fixture's server or the disk, call download_whisper and compare
 * requests, progress events and files. The position of a file in the list fixes its test content,
 * its turn in the download and its sixth of the 10000-unit bar.
 */
#include <gtest/gtest.h>

#include "models/model_sets.h"
#include "models/models_fixture.h"
#include "models/sidecar.h"

namespace {

namespace fs = std::filesystem;
using modeltest::blob;
using modeltest::Progress;
using testsupport::HttpReply;
using testsupport::read_text;

constexpr const char* kWhisperRepo = "onnx-community/whisper-base";
// The order matters: the index feeds content(i) and the slot on the bar, and the request order is
// compared with it.
const char* const kFiles[] = {
        "onnx/encoder_model_int8.onnx",
        "onnx/decoder_model_int8.onnx",
        "onnx/decoder_with_past_model_int8.onnx",
        "vocab.json",
        "added_tokens.json",
        "config.json",
};

class WhisperDownload : public modeltest::HubTest {
protected:
    fs::path folder() const { return models() / "whisper-onnx" / "onnx-community_whisper-base"; }
    // Size and letter both depend on the index, so no two files get the same arguments: index 0
    // gives 3000 and 'a', index 5 gives 8000 and 'f'.
    std::string content(std::size_t i) const { return blob(3000 + 1000 * i, static_cast<char>('a' + i)); }
    void serve_all(const std::string& repo = kWhisperRepo) {
        for (std::size_t i = 0; i < 6; ++i) serve(repo, kFiles[i], content(i));
    }
    void place_all() {
        for (std::size_t i = 0; i < 6; ++i)
            place(std::string("whisper-onnx/onnx-community_whisper-base/") + kFiles[i], content(i));
    }
};

TEST_F(WhisperDownload, BareIdFetchesTheSetInOrderFromThePinnedRevision) {
    serve_all();
    const auto r = models::download_whisper("whisper-base");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, folder());

    std::vector<std::string> expected;
    // The bare id whisper-base has to resolve to the onnx-community repository, so the expected
    // paths are built from the full id.
    for (const char* f : kFiles) expected.push_back(hub_path(kWhisperRepo, f));
    EXPECT_EQ(requested(), expected);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(read_text(folder() / kFiles[i]), content(i)) << kFiles[i];
        // A checksum file is left beside each download.
        EXPECT_TRUE(fs::exists(models::sha256_sidecar_path(folder() / kFiles[i]))) << kFiles[i];
    }

    // Each file moves within its sixth of the bar; the last event is full.
    const auto events = progress();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
        EXPECT_EQ(e.part, "asr");
        EXPECT_EQ(e.total, 10000u);
        // The search stops at 6 for an unknown name, and the assertion after it then ends the test
        // before kFiles is read out of range.
        std::size_t i = 0;
        while (i < 6 && e.file != kFiles[i]) ++i;
        ASSERT_LT(i, 6u) << e;
        // File i moves between i * 10000 / 6 and (i + 1) * 10000 / 6 in integer division; for
        // index 1 that is 1666 to 3333.
        EXPECT_GE(e.done, i * 10000 / 6) << e;
        EXPECT_LE(e.done, (i + 1) * 10000 / 6) << e;
    }
    EXPECT_EQ(events.back(), (Progress{"asr", "config.json", 10000, 10000}));
}

TEST_F(WhisperDownload, PresentFilesAreSkippedWithTheirFigures) {
    place_all();
    ASSERT_TRUE(models::download_whisper("onnx-community/whisper-base"));
    EXPECT_TRUE(requested().empty());
    std::vector<Progress> expected;
    // A skipped file reports the end of its slot, (i + 1) * 10000 / 6 truncated. The sixth already
    // stands at 10000 and no closing event follows.
    const std::uint64_t figures[] = {1666, 3333, 5000, 6666, 8333, 10000};
    for (std::size_t i = 0; i < 6; ++i) expected.push_back({"asr", kFiles[i], figures[i], 10000});
    EXPECT_EQ(progress(), expected);
}

TEST_F(WhisperDownload, OnlyTheMissingFileIsFetched) {
    place_all();
    fs::remove(folder() / "config.json");
    serve(kWhisperRepo, "config.json", content(5));
    ASSERT_TRUE(models::download_whisper("whisper-base"));
    EXPECT_EQ(requested(), std::vector<std::string>{hub_path(kWhisperRepo, "config.json")});
    const auto events = progress();
    // Five events come from skipped files, so the one download adds a single event, already at the
    // full figure.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4], (Progress{"asr", "added_tokens.json", 8333, 10000}));
    EXPECT_EQ(events[5], (Progress{"asr", "config.json", 10000, 10000}));
}

TEST_F(WhisperDownload, WithoutAnnouncedLengthsTheBarMovesFileByFile) {
    for (std::size_t i = 0; i < 6; ++i) {
        HttpReply reply = HttpReply::ok(content(i));
        reply.chunked = true;
        serve(kWhisperRepo, kFiles[i], content(i));
        serve_replies(kWhisperRepo, kFiles[i], {reply});
    }
    ASSERT_TRUE(models::download_whisper("whisper-base"));
    for (const auto& e : progress()) {
        std::size_t i = 0;
        while (e.file != kFiles[i]) ++i;
        // Without a length a file stays at the start of its slot, truncated: index 1 gives 1666
        // and index 5 gives 8333. The last file is no exception, so the bar does not reach 10000
        // here.
        EXPECT_EQ(e.done, static_cast<std::uint64_t>(static_cast<double>(i) / 6 * 10000)) << e;
    }
}

TEST_F(WhisperDownload, AddedTokensMayBeAbsentOnlyWhenTheRepositoryHasNone) {
    // A custom repository: nothing pinned, a 404 for the optional file is fine.
    const std::string custom = "org/whisper-small";
    for (std::size_t i = 0; i < 6; ++i)
        if (std::string(kFiles[i]) != "added_tokens.json") serve(custom, kFiles[i], content(i));
    const auto ok = models::download_whisper(custom);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(models::is_asr_model_installed(custom));
    // One hit: the 404 is final and not retried. The model still counts as installed, because
    // nothing pins this file for the custom repository.
    EXPECT_EQ(hits(custom, "added_tokens.json"), 1);
    // Unpinned files are downloaded without a checksum, and the log has to say so.
    EXPECT_NE(log_text().find("загрузка без контрольной суммы: org/whisper-small/vocab.json не закреплён в манифесте"),
              std::string::npos);
}

TEST_F(WhisperDownload, AnyOtherFailureOfAddedTokensFailsTheModel) {
    serve_all();
    serve_replies(kWhisperRepo, "added_tokens.json", {HttpReply::code(500)});
    const auto r = models::download_whisper("whisper-base");
    ASSERT_FALSE(r);
    EXPECT_EQ(hits(kWhisperRepo, "added_tokens.json"), 3);  // retried, then given up
    // A server error does not prove that the file is absent, so the set stops here and config.json
    // is not requested.
    EXPECT_EQ(hits(kWhisperRepo, "config.json"), 0);
    EXPECT_FALSE(models::is_asr_model_installed("whisper-base"));
}

TEST_F(WhisperDownload, APinnedAddedTokensFileThatIsMissingLeavesTheModelUninstalled) {
    serve_all();
    serve_replies(kWhisperRepo, "added_tokens.json", {HttpReply::code(404)});
    const auto r = models::download_whisper("whisper-base");
    ASSERT_FALSE(r);
    // The error is the layout message, not the server's 404. The download goes on to config.json,
    // and only then is the set found incomplete.
    EXPECT_EQ(r.error(),
              "в onnx-community/whisper-base нет ожидаемой ONNX-раскладки whisper "
              "(onnx/encoder_model*.onnx и decoder_model_merged*.onnx)");
    EXPECT_EQ(hits(kWhisperRepo, "config.json"), 1);
}

TEST_F(WhisperDownload, ARequiredFileMissingStopsTheSet) {
    serve_all();
    serve_replies(kWhisperRepo, "onnx/decoder_with_past_model_int8.onnx", {HttpReply::code(404)});
    ASSERT_FALSE(models::download_whisper("whisper-base"));
    // Three requests: two files saved and one 404, which is not retried.
    EXPECT_EQ(requested().size(), 3u);
    EXPECT_TRUE(fs::exists(folder() / kFiles[0]));
    EXPECT_TRUE(fs::exists(folder() / kFiles[1]));

    // The next run skips the two files already fetched.
    serve(kWhisperRepo, kFiles[2], content(2));
    ASSERT_TRUE(models::download_whisper("whisper-base"));
    EXPECT_EQ(hits(kWhisperRepo, kFiles[0]), 1);
    // The second run asks for the files at index 2 to 5, so four requests join the first three.
    EXPECT_EQ(requested().size(), 3u + 4u);
}

TEST_F(WhisperDownload, ADamagedPinnedFileIsFetchedAgain) {
    place_all();
    const fs::path vocab = folder() / "vocab.json";
    // Leaves 100 of the 6000 bytes. The file exists, so presence alone would let it pass; its
    // content has to be checked for it to be fetched again.
    testsupport::write_text(vocab, content(3).substr(0, 100));  // truncated by something else
    serve(kWhisperRepo, "vocab.json", content(3));
    ASSERT_TRUE(models::download_whisper("whisper-base"));
    EXPECT_EQ(read_text(vocab), content(3));
    EXPECT_EQ(requested(), std::vector<std::string>{hub_path(kWhisperRepo, "vocab.json")});
    fs::path corrupt = vocab;
    // += appends to the file name and gives vocab.json.corrupt, whereas /= would name a child of
    // vocab.json.
    corrupt += ".corrupt";
    EXPECT_FALSE(fs::exists(corrupt));  // the fresh download removes the set-aside copy
}

TEST_F(WhisperDownload, AnUnsafeIdIsRefusedBeforeAnyRequest) {
    // The ids hold a space, parent-folder steps and a second slash. They are refused before the
    // models folder is created.
    for (const char* id : {"whisper base", "whisper/../../x", "org/whisper/extra"}) {
        const auto r = models::download_whisper(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "нужен безопасный id вида org/repo (или имя whisper-*)") << id;
    }
    EXPECT_TRUE(requested().empty());
    EXPECT_FALSE(fs::exists(models()));
}

}  // namespace
