/*
 * Checks the pinned release tables, the lookups built on them, and models::verify_model_file,
 * which compares a model on disk with its pinned digest. The table tests read the built-in pins
 * directly, while the others use HubTest, whose own copy of the pins takes effect through
 * apply_pins. Verification first consults a sidecar holding a stamp of the file and its digest; if
 * that does not match, the file is hashed, and then either the sidecar is rewritten or the file is
 * moved to a .corrupt name. The tests tell hashing from trusting by counting log lines.
 */
#include "models/manifest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>

#include "models/catalog.h"
#include "models/download.h"
#include "models/models_fixture.h"
#include "models/sidecar.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

// A value copied from a released file: the digest's form, not one character
// over and over (the shape a placeholder takes).
bool looks_released(const std::string& hex, std::size_t length) {
    static const std::regex lower_hex("[0-9a-f]+");
    // The length comparison comes first, so with a non-zero length an empty string is rejected
    // before front() is called on it. The last test finds a character unlike the first one: 63
    // zeros and a "1" pass, 64 zeros do not.
    return hex.size() == length && std::regex_match(hex, lower_hex) &&
           hex.find_first_not_of(hex.front()) != std::string::npos;
}

TEST(ModelManifest, BuiltInTablesHaveTheirShape) {
    const auto& pins = models::built_in_pins();
    ASSERT_EQ(pins.manifest.size(), 28u);
    for (const auto& row : pins.manifest) {
        if (row.repo.empty()) {
            // Rows without a repository keep a complete address in remote_file instead of a path
            // inside a repository; it is rebuilt here from the file name that follows
            // "diarization/".
            EXPECT_EQ(row.remote_file,
                      models::embedder_address(row.local_path.substr(std::string("diarization/").size())));
            continue;
        }
        // Every hub row's local path follows the family folder and the folder
        // name of the repository.
        const std::string family = row.local_path.substr(0, row.local_path.find('/'));
        // Diarization rows that do have a repository are stored under a flat name of their own, as
        // row 25 below shows: model.onnx becomes segmentation-3.0.onnx. The folder rule would not
        // hold for them.
        if (family == "diarization") continue;
        EXPECT_EQ(row.local_path, family + "/" + models::folder_name(row.repo) + "/" + row.remote_file);
    }
    // The row is addressed by position, so inserting or reordering rows before it means updating
    // this index as well as the count above.
    EXPECT_EQ(pins.manifest[25].local_path, "diarization/segmentation-3.0.onnx");
    EXPECT_EQ(pins.manifest[25].remote_file, "model.onnx");
    EXPECT_TRUE(pins.embedder_release.starts_with("https://")) << pins.embedder_release;
}

// A digest or commit in the shipped tables is one read off the released file:
// a placeholder would make every check of a good file fail and every download
// ask for a revision that does not exist.
TEST(ModelManifest, ShippedReleaseDataHoldsNoPlaceholder) {
    const auto& pins = models::built_in_pins();
    std::set<std::string> digests, revisions;
    for (const auto& row : pins.manifest) {
        // A row may lack a digest; what is refused is a digest that is present but malformed or
        // repeated.
        if (!row.sha256) continue;
        EXPECT_TRUE(looks_released(*row.sha256, 64)) << row.local_path << ": " << *row.sha256;
        // insert reports false in second when the value is already in the set, which catches a
        // digest pasted into two rows.
        EXPECT_TRUE(digests.insert(*row.sha256).second) << row.local_path << " shares its digest with another file";
    }
    std::set<std::string> repos;
    for (const auto& row : pins.manifest) repos.insert(row.repo);
    for (const auto& r : pins.revisions) {
        // A commit id has 40 hex digits, against 64 for a SHA-256 digest.
        EXPECT_TRUE(looks_released(r.revision, 40)) << r.repo << ": " << r.revision;
        EXPECT_TRUE(revisions.insert(r.revision).second) << r.repo << " shares its commit with another repository";
        // Rows without a repository put an empty name into repos, so contains alone would accept a
        // revision with an empty name. A revision for a repository with no manifest row would have
        // no pinned file to apply to.
        EXPECT_TRUE(!r.repo.empty() && repos.contains(r.repo)) << r.repo;
    }
}

TEST(ModelManifest, PlaceholderDataIsToldFromReleasedData) {
    // One property changes at a time: a uniform string fails, a single differing last digit
    // passes, an upper-case digit fails, and a string of 40 characters fails because 64 are asked
    // for.
    const std::pair<std::string, bool> cases[] = {
            {std::string(64, '0'), false},       {std::string(64, 'f'), false}, {std::string(63, '0') + "1", true},
            {std::string(63, '0') + "A", false}, {std::string(40, '0'), false},
    };
    for (const auto& [hex, released] : cases) EXPECT_EQ(looks_released(hex, 64), released) << hex;
}

TEST(ModelManifest, AnUnpinnedRepositoryIsFetchedFromItsDefaultBranchWithoutADigest) {
    // Selects the built-in tables, so that the lookups and the rows walked below come from the
    // same data.
    models::set_pinned_data_for_tests(std::nullopt);
    for (const auto& row : models::built_in_pins().manifest) {
        if (row.repo.empty()) {
            // For these rows the lookup key is an empty repository together with the complete
            // address.
            EXPECT_EQ(models::manifest_digest("", row.remote_file), row.sha256);
            continue;
        }
        const auto resolved = models::hf_resolve_url(row.repo, row.remote_file);
        // The expected address is derived from the tables, so the check holds both for
        // repositories with a pinned commit and for those that fall back to main.
        const std::string revision = models::pinned_revision(row.repo).value_or("main");
        EXPECT_EQ(resolved.url,
                  models::hf_base_url() + "/" + row.repo + "/resolve/" + revision + "/" + row.remote_file);
        EXPECT_EQ(resolved.sha256, row.sha256) << row.local_path;
    }
    EXPECT_EQ(models::hf_resolve_url("onnx-community/whisper-base", "vocab.json").url.find("/resolve/0"),
              std::string::npos);
}

class ModelLookups : public modeltest::HubTest {};

TEST_F(ModelLookups, LookupsCompareExactly) {
    pin_local("whisper-onnx/onnx-community_whisper-base/onnx/encoder_model_int8.onnx", "encoder");
    // Thirty-nine ones and a two make 40 characters that are not uniform, so the value has the
    // form of a real commit.
    pins.revisions.push_back({"onnx-community/whisper-base", std::string(39, '1') + "2"});
    // pin_local applied the pins before the revision was added, so they have to be applied again
    // for the lookups to see it.
    apply_pins();
    EXPECT_EQ(models::manifest_digest("onnx-community/whisper-base", "onnx/encoder_model_int8.onnx"),
              modeltest::sha256_hex("encoder"));
    EXPECT_FALSE(models::manifest_digest("onnx-community/whisper-base", "onnx/decoder_model_int8.onnx"))
            << "a row whose digest is not known gives none";
    // The next three calls each change one part of the pinned key: the file name, the letter case
    // of the repository, and the owner prefix.
    EXPECT_FALSE(models::manifest_digest("onnx-community/whisper-base", "onnx/encoder_model.onnx"));
    EXPECT_FALSE(models::manifest_digest("onnx-community/Whisper-base", "onnx/encoder_model_int8.onnx"));
    EXPECT_FALSE(models::manifest_digest("whisper-base", "onnx/encoder_model_int8.onnx"));
    // A row can be listed even if its digest is unknown, so manifest_lists and manifest_digest
    // answer different questions.
    EXPECT_TRUE(models::manifest_lists("onnx-community/whisper-base", "added_tokens.json"));
    EXPECT_FALSE(models::manifest_lists("org/whisper-small", "added_tokens.json"));
    EXPECT_EQ(models::pinned_revision("onnx-community/whisper-base"), std::string(39, '1') + "2");
    EXPECT_EQ(models::hf_resolve_url("onnx-community/whisper-base", "vocab.json").url,
              hub.url("/onnx-community/whisper-base/resolve/" + std::string(39, '1') + "2/vocab.json"));
    EXPECT_FALSE(models::pinned_revision("org/custom"));
    EXPECT_EQ(models::hf_resolve_url("org/custom", "vocab.txt").url, hub.url("/org/custom/resolve/main/vocab.txt"));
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
    // Dereferences the result unchecked, so the file has to exist when this is called.
    std::string stamp() const { return *models::sidecar_stamp(file()); }
    // Counts the log lines that announce a completed check of this model. The log grows through
    // the whole test, so the number is a running total and not the count for the latest call.
    int checked_lines() const {
        const std::string log = log_text();
        int n = 0;
        for (std::size_t at = 0; (at = log.find("модель проверена: encoder_model_int8.onnx", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    }
};

TEST_F(ModelVerify, AMatchingSidecarSparesTheHash) {
    place(kLocal, content);
    const std::string digest = modeltest::sha256_hex(content);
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
    const std::string digest = modeltest::sha256_hex(content);
    // Computed once for every case, which works because verification leaves the model's size and
    // modification time alone.
    const std::string fresh = stamp() + "\n" + digest + "\n";
    struct Case {
        const char* what;
        std::string sidecar;  // empty: none
    };
    // Each entry breaks one condition for trusting a sidecar: that it exists, that its second line
    // is exactly the digest, that this digest is the pinned one, that the stamp fits the file, and
    // that both lines are there.
    const Case cases[] = {
            {"no sidecar", ""},
            {"trailing space on the digest", stamp() + "\n" + digest + " \n"},
            {"digest of an older release", stamp() + "\n" + std::string(64, 'f') + "\n"},
            {"stale stamp", "1:2\n" + digest + "\n"},
            {"one line only", stamp() + "\n"},
    };
    int expected_lines = 0;
    for (const auto& c : cases) {
        // Clears the sidecar written by the previous case; otherwise the "no sidecar" state would
        // depend on the order of the cases.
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
    // The content is unchanged but the modification time moves by five seconds, so the stamp in
    // the sidecar no longer fits.
    fs::last_write_time(file(), fs::last_write_time(file()) + std::chrono::seconds(5));
    ASSERT_TRUE(models::verify_model_file(file()));
    EXPECT_NE(read_text(sidecar()), before);
    ASSERT_TRUE(models::verify_model_file(file()));
    // The first and second calls hash, the third relies on the sidecar rewritten by the second:
    // two lines for three calls.
    EXPECT_EQ(checked_lines(), 2);
}

TEST_F(ModelVerify, ADamagedFileIsMovedAside) {
    place(kLocal, content);
    const std::string damaged = content.substr(0, 1000);  // truncated
    // place pinned the digest of the full content, so these 1000 bytes cannot match it.
    write_text(file(), damaged);
    write_text(sidecar(), "stale\n");
    // An earlier copy already holds the .corrupt name; the new damaged file has to replace it and
    // not fail on it.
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
    EXPECT_NE(log.find("модель повреждена или подменена: " + file().string() + " (ожидалось " +
                       modeltest::sha256_hex(content) + ", на диске " + modeltest::sha256_hex(damaged) +
                       "); убрана в .corrupt"),
              std::string::npos)
            << log;
    // The model now counts as not installed.
    EXPECT_FALSE(models::whisper_files_present("whisper-base"));
}

TEST_F(ModelVerify, FilesWithoutARowOrOutsideTheModelsFolderPassUnchecked) {
    // Gives the neighbouring row a known digest, so a lookup that was too loose would hash these
    // files, find a mismatch and move them aside.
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

TEST_F(ModelVerify, AFileWhoseDigestIsNotKnownIsTakenWithOneWarning) {
    // A file the user fetched by hand, under a row whose digest is not known.
    write_text(file(), content);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(models::verify_model_file(file())) << i;
    EXPECT_EQ(read_text(file()), content);
    EXPECT_FALSE(fs::exists(corrupt()));
    // With no known digest there is nothing to vouch for, so no sidecar is written.
    EXPECT_FALSE(fs::exists(sidecar()));
    const std::string log = log_text();
    const std::string warning =
            "[WARN] модель без известной контрольной суммы, принята без проверки: " + file().string();
    const auto first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from one character past the first match finds a second warning if there is one,
    // even though three calls were made.
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "one warning per file";
    EXPECT_EQ(checked_lines(), 0);
}

TEST_F(ModelVerify, AVanishedFileGivesTheSystemErrorInRussianAndMovesNothing) {
    // Sets a digest for the row without creating the file, so verification has something to
    // compare and reaches the missing file.
    pin_local(kLocal, content);
    const auto r = models::verify_model_file(file());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "файла нет");
    EXPECT_FALSE(fs::exists(corrupt()));
}

// A pinned model's name taken by what is no file is said as what it is, at
// once: the hash never waits on a FIFO nor reads a device a link leads to.
TEST_F(ModelVerify, WhatIsNoFileAtAModelsNameIsSaidAsSuchAtOnce) {
    const std::string not_a_file = "не обычный файл (канал, устройство или ссылка)";
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so hashing either one would hang. The type has to be recognised before any reading starts.
    const std::function<void(const fs::path&)> kinds[] = {
            [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
            [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
    };
    for (const auto& lay_out : kinds) {
        pin_local(kLocal, content);
        fs::create_directories(file().parent_path());
        // Removes the FIFO left by the first round. fs::remove acts on a link itself and not on
        // its target.
        fs::remove(file());
        lay_out(file());
        const auto began = std::chrono::steady_clock::now();
        const auto r = models::verify_model_file(file());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "файл модели " + file().string() + " не открывается: " + not_a_file);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        // symlink_status does not follow links, so even a link moved to the .corrupt name would be
        // noticed as a link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(corrupt()))) << "what is no model is not taken for a damaged one";
    }
}

}  // namespace
