#include "models/manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "models/catalog.h"
#include "models/models_fixture.h"
#include "models/sidecar.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using modeltest::sha256_hex;
using testsupport::read_text;
using testsupport::write_text;

TEST(ModelManifest, BuiltInTablesHaveTheirShape) {
    const auto& pins = models::built_in_pins();
    ASSERT_EQ(pins.manifest.size(), 28u);
    ASSERT_EQ(pins.revisions.size(), 6u);
    const std::regex hex64("[0-9a-f]{64}"), hex40("[0-9a-f]{40}");
    for (const auto& row : pins.manifest) {
        EXPECT_TRUE(std::regex_match(row.sha256, hex64)) << row.local_path;
        if (row.repo.empty()) {
            EXPECT_EQ(row.remote_file, models::embedder_address(row.local_path.substr(std::string("diarization/").size())));
            continue;
        }
        // Every hub row's repository is pinned, and its local path follows the
        // family folder and the folder name of the repository.
        EXPECT_TRUE(models::pinned_revision(row.repo)) << row.repo;
        const std::string family = row.local_path.substr(0, row.local_path.find('/'));
        if (family == "diarization") continue;
        EXPECT_EQ(row.local_path, family + "/" + models::folder_name(row.repo) + "/" + row.remote_file);
    }
    for (const auto& r : pins.revisions) EXPECT_TRUE(std::regex_match(r.revision, hex40)) << r.repo;
    EXPECT_EQ(pins.manifest[25].local_path, "diarization/segmentation-3.0.onnx");
    EXPECT_EQ(pins.manifest[25].remote_file, "model.onnx");
}

TEST(ModelManifest, LookupsCompareExactly) {
    EXPECT_TRUE(models::manifest_digest("onnx-community/whisper-base", "onnx/encoder_model_int8.onnx"));
    EXPECT_FALSE(models::manifest_digest("onnx-community/whisper-base", "onnx/encoder_model.onnx"));
    EXPECT_FALSE(models::manifest_digest("onnx-community/Whisper-base", "vocab.json"));
    EXPECT_FALSE(models::manifest_digest("whisper-base", "vocab.json"));
    EXPECT_TRUE(models::manifest_digest("", models::embedder_address(models::kEmbedderBFile)));
    EXPECT_FALSE(models::pinned_revision("org/custom"));
}

class ModelVerify : public modeltest::HubTest {
protected:
    static constexpr const char* kLocal = "whisper-onnx/onnx-community_whisper-base/onnx/encoder_model_int8.onnx";
    const std::string content = modeltest::blob(20000, 'a');

    fs::path file() const { return models() / kLocal; }
    fs::path sidecar() const { return models::sha256_sidecar_path(file()); }
    fs::path corrupt() const {
        auto p = file();
        p += ".corrupt";
        return p;
    }
    std::string stamp() const { return *models::sidecar_stamp(file()); }
    int checked_lines() const {
        const std::string log = log_text();
        int n = 0;
        for (std::size_t at = 0; (at = log.find("модель проверена: encoder_model_int8.onnx", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
};

TEST_F(ModelVerify, AMatchingSidecarSparesTheHash) {
    place(kLocal, content);
    const std::string digest = sha256_hex(content);
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The sidecar vouches even for different bytes of the same size and time:
    // proof that nothing was read.
    const auto time = fs::last_write_time(file());
    write_text(file(), modeltest::blob(20000, 'b'));
    fs::last_write_time(file(), time);
    const std::pair<const char*, std::string> cases[] = {
        {"plain", stamp() + "\n" + digest + "\n"},
        {"upper-case digest", stamp() + "\n" + upper + "\n"},
        {"CRLF lines", stamp() + "\r\n" + digest + "\r\n"},
        {"lines after the second", stamp() + "\n" + digest + "\nanything"},
    };
    for (const auto& [what, text] : cases) {
        write_text(sidecar(), text);
        EXPECT_TRUE(models::verify_model_file(file())) << what;
        EXPECT_TRUE(fs::exists(file())) << what;
    }
    EXPECT_EQ(checked_lines(), 0);
}

TEST_F(ModelVerify, AnUntrustedSidecarMakesItHashAndRewrite) {
    place(kLocal, content);
    const std::string digest = sha256_hex(content);
    const std::string fresh = stamp() + "\n" + digest + "\n";
    struct Case {
        const char* what;
        std::string sidecar;  // empty: none
    };
    const Case cases[] = {
        {"no sidecar", ""},
        {"trailing space on the digest", stamp() + "\n" + digest + " \n"},
        {"digest of an older release", stamp() + "\n" + std::string(64, 'f') + "\n"},
        {"stale stamp", "1:2\n" + digest + "\n"},
        {"one line only", stamp() + "\n"},
    };
    int expected_lines = 0;
    for (const auto& c : cases) {
        fs::remove(sidecar());
        if (!c.sidecar.empty()) write_text(sidecar(), c.sidecar);
        EXPECT_TRUE(models::verify_model_file(file())) << c.what;
        EXPECT_EQ(read_text(sidecar()), fresh) << c.what;
        EXPECT_EQ(checked_lines(), ++expected_lines) << c.what;
    }
}

TEST_F(ModelVerify, ATouchedFileIsHashedOnceThenTrustedAgain) {
    place(kLocal, content);
    ASSERT_TRUE(models::verify_model_file(file()));
    const std::string before = read_text(sidecar());
    fs::last_write_time(file(), fs::last_write_time(file()) + std::chrono::seconds(5));
    ASSERT_TRUE(models::verify_model_file(file()));
    EXPECT_NE(read_text(sidecar()), before);
    ASSERT_TRUE(models::verify_model_file(file()));
    EXPECT_EQ(checked_lines(), 2);
}

TEST_F(ModelVerify, ADamagedFileIsMovedAside) {
    place(kLocal, content);
    const std::string damaged = content.substr(0, 1000);  // truncated
    write_text(file(), damaged);
    write_text(sidecar(), "stale\n");
    write_text(corrupt(), "an older quarantined copy");

    const auto r = models::verify_model_file(file());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Файл модели повреждён или подменён: encoder_model_int8.onnx. Скачайте модель заново в настройках — "
              "повреждённая копия убрана в сторону.");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(sidecar()));
    EXPECT_EQ(read_text(corrupt()), damaged);
    const std::string log = log_text();
    EXPECT_NE(log.find("ERROR"), std::string::npos);
    EXPECT_NE(log.find("модель повреждена или подменена: " + file().string() + " (ожидалось " + sha256_hex(content) +
                       ", на диске " + sha256_hex(damaged) + "); убрана в .corrupt"),
              std::string::npos)
        << log;
    // The model now counts as not installed.
    EXPECT_FALSE(models::whisper_files_present("whisper-base"));
}

TEST_F(ModelVerify, FilesWithoutARowOrOutsideTheModelsFolderPassUnchecked) {
    pin_local(kLocal, content);
    const fs::path cases[] = {
        // Letter case differs from the manifest.
        models() / "whisper-onnx" / "onnx-community_whisper-base" / "onnx" / "Encoder_model_int8.onnx",
        // Full-precision files have no row.
        models() / "whisper-onnx" / "onnx-community_whisper-base" / "onnx" / "encoder_model.onnx",
        // Same relative name, but not under the models folder.
        env.root() / "elsewhere" / "models" / kLocal,
    };
    for (const auto& path : cases) {
        write_text(path, "not the pinned content");
        EXPECT_TRUE(models::verify_model_file(path)) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(path))) << path;
    }
}

TEST_F(ModelVerify, AVanishedFileGivesTheSystemErrorAndMovesNothing) {
    pin_local(kLocal, content);
    const auto r = models::verify_model_file(file());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_FALSE(fs::exists(corrupt()));
}

}  // namespace
