/*
 * Checks how a model id decides everything else: its family, its folder, the files that make it
 * installed, and whether it may be used at all. The tests lay out small placeholder files in a
 * temporary data folder, since the lookups go by file names and not by content. Several spellings
 * of a whisper id lead to one repository and one folder. The executable path is a global override,
 * which some tests set and the fixture clears after each test.
 */
#include "platform/process.h"
#include "models/catalog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/manifest.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempEnvTest;

class ModelsCatalog : public TempEnvTest {
protected:
    // Without this reset the next test would search for models beside a path from an earlier
    // temporary folder.
    void TearDown() override { platform::set_executable_path_for_tests(std::nullopt); }

    fs::path models_dir() const { return env.data_dir() / "models"; }
    void touch(const fs::path& path) { testsupport::write_text(path, "x"); }
    void touch_all(const fs::path& folder, std::initializer_list<const char*> names) {
        for (const char* n : names) touch(folder / n);
    }
};

// An empty string, a number, null and the id "nemo-parakeet-tdt-0.6b-v3" all count as no choice.
// Any other text is returned as it stands, even for an unknown model that is not installed. With
// no choice and nothing installed, the v4 default is the answer.
TEST_F(ModelsCatalog, CurrentAsrModelTakesOnlyANonEmptyChosenId) {
    struct Case {
        const char* settings;
        const char* expected;
    };
    const Case cases[] = {
            {"{}", "tolvik-ml/gigaam-v4-rnnt-onnx"},
            {R"({"model":{"asr_model":""}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
            {R"({"model":{"asr_model":7}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
            {R"({"model":{"asr_model":null}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
            {R"({"model":{"asr_model":"nemo-parakeet-tdt-0.6b-v3"}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
            {R"({"model":{"asr_model":"someone/unknown-model"}})", "someone/unknown-model"},
            {R"({"model":{"asr_model":"onnx-community/whisper-base"}})", "onnx-community/whisper-base"},
    };
    for (const auto& c : cases) {
        // The file is rewritten for each case within one process, so the setting must be read anew
        // on every call.
        testsupport::write_text(env.data_dir() / "config.json", c.settings);
        EXPECT_EQ(models::current_asr_model(), c.expected) << c.settings;
    }
}

// The steps build on each other: parakeet is chosen while it is the only default installed, then
// loses to v3 as soon as v3's files appear beside it. The order of the defaults decides, not the
// order of installation.
TEST_F(ModelsCatalog, WithoutAChoiceTheFirstInstalledDefaultWins) {
    testsupport::write_text(env.data_dir() / "config.json", R"({"model":{"asr_model":"nemo-parakeet-tdt-0.6b-v3"}})");
    const fs::path parakeet = models_dir() / "asr" / "dovrast_parakeet-tdt-0.6b-v3-onnx";
    touch_all(parakeet, {"encoder-model.onnx", "decoder_joint-model.onnx", "vocab.txt"});
    EXPECT_EQ(models::current_asr_model(), "dovrast/parakeet-tdt-0.6b-v3-onnx");

    const fs::path v3 = models_dir() / "asr" / "dovrast_gigaam-v3-onnx";
    touch_all(v3, {"v3_e2e_ctc.onnx", "v3_e2e_ctc_vocab.txt"});
    EXPECT_EQ(models::current_asr_model(), "dovrast/gigaam-v3-onnx");
}

// Case is ignored and the order of the rules matters. "whisper" wins over everything, then
// "gigaam" together with "rnnt" means v4, "gigaam" alone means v3, and the rest are transducers.
// So "org/whisper-gigaam-rnnt" is whisper and "my-rnnt" is a transducer.
TEST_F(ModelsCatalog, FamilyFollowsTheFirstMatchingRule) {
    struct Case {
        const char* id;
        models::Family family;
    };
    const Case cases[] = {
            {"onnx-community/whisper-base", models::Family::Whisper},
            {"WHISPER-base", models::Family::Whisper},
            {"org/whisper-gigaam-rnnt", models::Family::Whisper},
            {"my-gigaam-rnnt", models::Family::GigaamV4},
            {"Owner/GigaAM-RNNT-Custom", models::Family::GigaamV4},
            {"my-gigaam", models::Family::GigaamV3},
            {"my-rnnt", models::Family::Transducer},
            {"org/parakeet", models::Family::Transducer},
    };
    for (const auto& c : cases) EXPECT_EQ(models::family_of(c.id), c.family) << c.id;
    EXPECT_TRUE(models::is_gigaam_rnnt("x/GIGAAM_rnnt"));
    EXPECT_FALSE(models::is_gigaam_rnnt("x/gigaam"));
}

// Letters of any alphabet stay, as do digits, '-', '_' and '.', and each other character becomes
// one underscore. Names made only of dots get an underscore in front, so "." and ".." can't lead
// to the folder itself or its parent, and an empty id still gives a usable name.
TEST_F(ModelsCatalog, FolderNamesKeepLettersDigitsAndThreeMarks) {
    const std::pair<const char*, const char*> cases[] = {
            {"tolvik-ml/gigaam-v4-rnnt-onnx", "tolvik-ml_gigaam-v4-rnnt-onnx"},
            {"a b/c", "a_b_c"},
            {"модель/ёж", "модель_ёж"},
            {"..", "_.."},
            {".", "_."},
            {"", "_"},
            {"a:b*c?", "a_b_c_"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(models::folder_name(id), name) << id;
    EXPECT_EQ(models::asr_model_dir("tolvik-ml/gigaam-v4-rnnt-onnx"),
              models_dir() / "asr" / "tolvik-ml_gigaam-v4-rnnt-onnx");
}

TEST_F(ModelsCatalog, BareWhisperNamesBelongToOnnxCommunityTrimmed) {
    EXPECT_EQ(models::whisper_repo_id("whisper-base"), "onnx-community/whisper-base");
    EXPECT_EQ(models::whisper_repo_id(" whisper-base\t"), "onnx-community/whisper-base");
    // An id that has a slash is returned unchanged, inner space included; only bare names are
    // trimmed and given an owner.
    EXPECT_EQ(models::whisper_repo_id("org/ whisper"), "org/ whisper");
    const fs::path shared = models_dir() / "whisper-onnx" / "onnx-community_whisper-base";
    EXPECT_EQ(models::whisper_model_dir("whisper-base"), shared);
    EXPECT_EQ(models::whisper_model_dir(" whisper-base "), shared);
    EXPECT_EQ(models::whisper_model_dir("onnx-community/whisper-base"), shared);
    // The case of the name is kept, so this spelling gets a folder of its own, although family_of
    // treats both alike.
    EXPECT_EQ(models::whisper_model_dir("WHISPER-base"), models_dir() / "whisper-onnx" / "onnx-community_WHISPER-base");
}

// A transducer needs its encoder and decoder in the same form, so an int8 encoder with a
// full-precision decoder is no set. Whisper may mix forms, because each of its three parts is
// looked up by itself. For v3 either form of the model will do, but the vocabulary is required.
TEST_F(ModelsCatalog, InstalledTestPerFamily) {
    struct Case {
        const char* what;
        const char* id;
        std::vector<const char*> files;  // relative to the model folder
        bool installed;
    };
    const Case cases[] = {
            {"v4 complete",
             "tolvik-ml/gigaam-v4-rnnt-onnx",
             {"v4_rnnt_encoder.int8.onnx", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx", "v4_rnnt_e2e_vocab.txt"},
             true},
            {"v4 without joint",
             "tolvik-ml/gigaam-v4-rnnt-onnx",
             {"v4_rnnt_encoder.int8.onnx", "v4_rnnt_decoder.onnx", "v4_rnnt_e2e_vocab.txt"},
             false},
            {"v3 full precision", "dovrast/gigaam-v3-onnx", {"v3_e2e_ctc.onnx", "v3_e2e_ctc_vocab.txt"}, true},
            {"v3 without vocabulary", "dovrast/gigaam-v3-onnx", {"v3_e2e_ctc.int8.onnx", "v3_e2e_ctc.onnx"}, false},
            {"transducer int8",
             "org/parakeet",
             {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"},
             true},
            {"transducer variants mixed",
             "org/parakeet",
             {"encoder-model.int8.onnx", "decoder_joint-model.onnx", "vocab.txt"},
             false},
            {"custom whisper, forms mixed, no added tokens",
             "org/whisper-small",
             {"onnx/encoder_model_int8.onnx", "onnx/decoder_model.onnx", "onnx/decoder_with_past_model_int8.onnx",
              "vocab.json"},
             true},
            {"custom whisper without vocab",
             "org/whisper-small",
             {"onnx/encoder_model.onnx", "onnx/decoder_model.onnx", "onnx/decoder_with_past_model.onnx"},
             false},
            // The built-in repositories list "added_tokens.json": without it the
            // engine would miss its special tokens.
            {"catalogue whisper without added tokens",
             "whisper-base",
             {"onnx/encoder_model_int8.onnx", "onnx/decoder_model_int8.onnx", "onnx/decoder_with_past_model_int8.onnx",
              "vocab.json"},
             false},
            {"catalogue whisper complete",
             "whisper-base",
             {"onnx/encoder_model_int8.onnx", "onnx/decoder_model_int8.onnx", "onnx/decoder_with_past_model_int8.onnx",
              "vocab.json", "added_tokens.json"},
             true},
    };
    for (const auto& c : cases) {
        // Several cases share one model folder, so a file left by an earlier case could complete a
        // set that is meant to lack it.
        fs::remove_all(models_dir());
        // repo_dir picks the parent folder from the id: whisper models go to whisper-onnx, the
        // others to asr.
        const fs::path folder = models::repo_dir(c.id);
        for (const char* f : c.files) touch(folder / f);
        EXPECT_EQ(models::is_asr_model_installed(c.id), c.installed) << c.what;
    }
}

// Both forms are present in full here, so the result shows the preference and not just what was
// available.
TEST_F(ModelsCatalog, FileSetsPreferTheQuantisedForms) {
    const fs::path v3 = models_dir() / "asr" / "v3";
    touch_all(v3, {"v3_e2e_ctc.int8.onnx", "v3_e2e_ctc.onnx", "v3_e2e_ctc_vocab.txt"});
    EXPECT_EQ(models::gigaam_v3_files(v3)->model, v3 / "v3_e2e_ctc.int8.onnx");

    const fs::path t = models_dir() / "asr" / "t";
    touch_all(t, {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "encoder-model.onnx",
                  "decoder_joint-model.onnx", "vocab.txt"});
    // Encoder and decoder are picked together as one variant, which keeps an int8 encoder from
    // being joined to a full-precision decoder.
    const auto picked = models::pick_onnx_variant(t);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->encoder, t / "encoder-model.int8.onnx");
    EXPECT_EQ(picked->decoder_joint, t / "decoder_joint-model.int8.onnx");
}

TEST_F(ModelsCatalog, TransducerFilesAreLookedForInTheModelFolderOnly) {
    // Copies of older installations directly in models/asr, beside the
    // executable or in the hub cache do not count.
    touch_all(models_dir() / "asr", {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"});
    const fs::path cache = env.root() / "home" / ".cache" / "huggingface" / "hub" /
                           "models--dovrast--parakeet-tdt-0.6b-v3-onnx" / "snapshots" / "abc";
    touch_all(cache, {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"});
    // The complete set lies in models/asr itself, one level above the folder that belongs to this
    // id, so it must not be found.
    EXPECT_FALSE(models::transducer_files("dovrast/parakeet-tdt-0.6b-v3-onnx"));
}

// The three files must come from one folder, so that models of different installations are never
// combined. The test adds files step by step, and each check relies on those created before it.
TEST_F(ModelsCatalog, DiarisationSetComesWholeFromOneFolder) {
    const fs::path exe_dir = env.root() / "app" / "bin";
    platform::set_executable_path_for_tests(exe_dir / "velmora");
    const fs::path data_diar = models_dir() / "diarization";
    const fs::path exe_diar = env.root() / "app" / "models" / "diarization";  // one folder above the executable
    const auto all = {models::kSegmentationFile, models::kEmbedderAFile, models::kEmbedderBFile};

    EXPECT_FALSE(models::diar_model_files());

    // Two of three in the data folder, the third beside the executable: no set.
    touch(data_diar / models::kSegmentationFile);
    touch(data_diar / models::kEmbedderAFile);
    touch(exe_diar / models::kEmbedderBFile);
    // All three names exist by now, but spread over two folders, so a search file by file would
    // wrongly succeed.
    EXPECT_FALSE(models::diar_model_files());

    // A complete set above the executable counts.
    for (const char* f : all) touch(exe_diar / f);
    // The data folder still lacks one file, so the whole set is taken from the other folder,
    // including the two files that the data folder has.
    ASSERT_TRUE(models::diar_model_files());
    EXPECT_EQ(models::diar_model_files()->segmentation, exe_diar / models::kSegmentationFile);

    // A complete set in the data folder wins.
    touch(data_diar / models::kEmbedderBFile);
    // Now both folders are complete, and all three paths must point to the data folder.
    const auto found = models::diar_model_files();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->segmentation, data_diar / models::kSegmentationFile);
    EXPECT_EQ(found->embedder_a, data_diar / models::kEmbedderAFile);
    EXPECT_EQ(found->embedder_b, data_diar / models::kEmbedderBFile);
}

// The search climbs from the executable's folder towards the root. a/b/models comes first,
// a/models is skipped because it is a file, and the climb goes on past it to the models folder
// above.
TEST_F(ModelsCatalog, ExeModelsDirsListsExistingFoldersNearestFirst) {
    const fs::path exe = env.root() / "a" / "b" / "velmora";
    platform::set_executable_path_for_tests(exe);
    fs::create_directories(env.root() / "a" / "b" / "models");
    fs::create_directories(env.root() / "models");
    testsupport::write_text(env.root() / "a" / "models", "a file, not a folder");
    const std::vector<fs::path> expected{env.root() / "a" / "b" / "models", env.root() / "models"};
    const auto dirs = models::exe_models_dirs();
    // Folders above the temporary root (up to "/") may hold a "models" of their own.
    ASSERT_GE(dirs.size(), 2u);
    // Only the first two entries are compared, as the rest depend on the machine that runs the
    // test.
    EXPECT_EQ(std::vector<fs::path>(dirs.begin(), dirs.begin() + 2), expected);
}

// A bare name is accepted only for whisper; other ids need exactly one slash with plain ASCII
// names on both sides. Ids that are empty, too long or have outer whitespace get a different
// message from those of the wrong shape.
TEST_F(ModelsCatalog, RepoPathAcceptsOnlySafeIds) {
    const char* accepted[] = {"whisper-base", "Org/Whisper-Large",  "org/gigaam-large",
                              "org/parakeet", "org/whisper-gigaam", "a.b/c_d-1"};
    for (const char* id : accepted) EXPECT_TRUE(models::repo_path(id)) << id;

    // One byte over the limit. The accepted case in the table below has 4 + 196 = 200 bytes.
    const std::string too_long(201, 'a');
    const std::string bad_form = "нужен безопасный id вида org/repo (или имя whisper-*)";
    const std::string bad_id = "некорректный идентификатор модели";
    const std::pair<std::string, std::string> refused[] = {
            {"parakeet", bad_form},
            {"a/b/c", bad_form},
            {"org/..", bad_form},
            {"./x", bad_form},
            {"org/", bad_form},
            {"org/my model", bad_form},
            {"org/модель", bad_form},
            {"", bad_id},
            {" org/x", bad_id},
            {"org/x\n", bad_id},
            {"org/" + std::string(196, 'a'), ""},
            {too_long, bad_id},
    };
    for (const auto& [id, text] : refused) {
        const auto r = models::repo_path(id);
        // An empty text in the table marks the one id that has to be accepted, so the checks for a
        // refusal are skipped.
        if (text.empty()) {
            EXPECT_TRUE(r) << "200 bytes are allowed";
            continue;
        }
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), text) << id;
    }
}

// Comparison goes through the canonical id, so a bare whisper name equals its full spelling. Case
// still counts, and ids of different families stay different even when one begins with the other.
TEST_F(ModelsCatalog, CanonicalIdsJoinTheSpellingsOfOneModel) {
    EXPECT_EQ(models::canonical_id("whisper-base"), "onnx-community/whisper-base");
    EXPECT_EQ(models::canonical_id("org/parakeet"), "org/parakeet");
    EXPECT_TRUE(models::same_model("whisper-base", "onnx-community/whisper-base"));
    EXPECT_FALSE(models::same_model("whisper-base", "onnx-community/WHISPER-base"));
    EXPECT_FALSE(models::same_model("org/gigaam", "org/gigaam-rnnt"));
    // Both spellings must share one folder, or the same model would be looked for, and stored, in
    // two places.
    EXPECT_EQ(models::repo_dir("whisper-base"), models::whisper_model_dir("onnx-community/whisper-base"));
    EXPECT_EQ(models::repo_dir("org/gigaam"), models_dir() / "asr" / "org_gigaam");
}

}  // namespace
