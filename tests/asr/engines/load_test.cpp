// Loading an engine for a model id: family, files, verification, sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "asr/ctc.h"
#include "asr/load.h"
#include "asr/rnnt.h"
#include "asr/transducer.h"
#include "asr/whisper.h"
#include "logs/log.h"
#include "platform/process.h"
#include "asr/runtime_support.h"
#include "support/asr_models.h"
#include "support/temp_env.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// The ids steer family detection as well as the folder that gets loaded: "gigaam" with "rnnt"
// gives GigaamV4, "gigaam" alone gives GigaamV3, and the parakeet id matches no keyword and falls
// to Transducer. Renaming one can therefore change which loader its tests exercise.
constexpr const char* kV4 = "tolvik-ml/gigaam-v4-rnnt-onnx";
constexpr const char* kV3 = "dovrast/gigaam-v3-onnx";
constexpr const char* kTdt = "dovrast/parakeet-tdt-0.6b-v3-onnx";
// Seven letter tokens and the blank at id 7; the assertions on vocab_size (8) and blank_id (7)
// further down depend on this list.
const std::string kVocab =
        vocab_text({{" a", 0}, {" b", 1}, {" c", 2}, {" d", 3}, {" e", 4}, {" f", 5}, {" g", 6}, {"<blk>", 7}});

// The rows fix the precedence of the keywords. "whisper" wins even when "gigaam" and "rnnt" are
// also present, "rnnt" counts only together with "gigaam", and an id with no keyword becomes
// Transducer. The bytes C4 B0 are a capital dotted I (U+0130), which must not be folded to a plain
// "i", so that id does not count as whisper.
TEST(Family, FollowsTheLowerCasedId) {
    struct Case {
        const char* id;
        asr::Family family;
    };
    for (const Case& c :
         {Case{"owner/Whisper-Base", asr::Family::Whisper}, Case{"x/GigaAM-RNNT", asr::Family::GigaamV4},
          Case{"x/gigaam-v3", asr::Family::GigaamV3}, Case{"x/rnnt-only", asr::Family::Transducer},
          Case{"someone/anything", asr::Family::Transducer}, Case{"x/whisper-gigaam-rnnt", asr::Family::Whisper},
          Case{"x/wh\xC4\xB0sper", asr::Family::Transducer}}) {
        EXPECT_EQ(asr::family_of(c.id), c.family) << c.id;
    }
}

// Tests install small models into a tree of their own, load them through that tree's source, and
// then look at the engine, the error text, the log or the list of verified files. The tree's
// verified list grows with each load, so a test that checks it after an earlier load clears it
// first.
class Loading : public TempEnvTest {
protected:
    void SetUp() override { asrtest::use_build_runtime(); }

    // Takes the source from the tree on each call, so changes a test makes to files, manifest or
    // tampered entries between two loads are seen by the second one.
    lib::Result<asr::EnginePtr> load(const std::string& id, bool gpu = false, const std::string& language = "ru") {
        return asr::load_engine_from(tree.source(), id, language, gpu);
    }

    // Counts the log lines that report a session falling back from the accelerator. The log is not
    // reset between loads, so the result is a running total within a test and callers compare it
    // with accumulated numbers.
    int warnings() const {
        const std::string log = read_text(logs::log_path());
        int n = 0;
        // Stepping one byte past each hit makes the next search find a later one; without the step
        // the loop would find the same match forever.
        for (std::size_t at = 0; (at = log.find("ускоритель не собрал модель", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    // The initialiser reads env from the base class, which is constructed before the members of
    // this class.
    ModelTree tree{env.root() / "models"};
};

TEST_F(Loading, MissingFilesAndPreprocessorsHaveTheirOwnTexts) {
    EXPECT_EQ(load(kV4).error(), "GigaAM-модель не скачана — скачай её в настройках");
    EXPECT_EQ(load(kV3).error(), "GigaAM-модель не скачана — скачай её в настройках");
    EXPECT_EQ(load(kTdt).error(), "ASR-модель не найдена — скачай её в настройках");
    EXPECT_EQ(load("whisper-base").error(), "Whisper-модель не скачана — скачай её в настройках");

    // From here the model files exist and the resource folder is gone, so the error has to come
    // from the preprocessor. It is removed after the installs so that nothing they do can bring it
    // back.
    tree.install_rnnt(kV4, kVocab);
    tree.install_ctc(kV3, kVocab);
    tree.install_tdt(kTdt, kVocab);
    tree.install_whisper("whisper-base", whisper_vocab_json());
    fs::remove_all(tree.resources());
    EXPECT_EQ(load(kV4).error(), "препроцессор gigaam_v4.onnx не найден рядом с приложением");
    EXPECT_EQ(load(kV3).error(), "препроцессор gigaam_v3.onnx не найден рядом с приложением");
    EXPECT_EQ(load(kTdt).error(), "nemo128.onnx не найден рядом с приложением");
    EXPECT_EQ(load("whisper-base").error(), "препроцессор whisper (whisper80/128.onnx) не найден");
}

// Pins both the set of checked files and their order, since the order decides which file is
// reported when several are bad.
TEST_F(Loading, VerifiesPresentFilesInOrderAndStopsAtATamperedOne) {
    tree.install_rnnt(kV4, kVocab);
    const fs::path dir = tree.asr_dir(kV4);
    ASSERT_TRUE(load(kV4)) << load(kV4).error();
    // Drops the entries recorded by the load just above; otherwise the list would hold each file
    // twice.
    tree.verified.clear();
    ASSERT_TRUE(load(kV4));
    EXPECT_EQ(tree.verified, (std::vector<fs::path>{dir / "v4_rnnt_encoder.int8.onnx", dir / "v4_rnnt_decoder.onnx",
                                                    dir / "v4_rnnt_joint.onnx", dir / "v4_rnnt_e2e_vocab.txt"}));
    tree.tampered[dir / "v4_rnnt_decoder.onnx"] = "Файл модели повреждён или подменён: x";
    tree.verified.clear();
    const auto failed = load(kV4);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Файл модели повреждён или подменён: x");
    // The encoder passes and the decoder fails, which makes two entries; the joint and the
    // vocabulary are not reached.
    EXPECT_EQ(tree.verified.size(), 2u);

    tree.install_ctc(kV3, kVocab);
    tree.verified.clear();
    ASSERT_TRUE(load(kV3));
    EXPECT_EQ(tree.verified, (std::vector<fs::path>{tree.asr_dir(kV3) / "v3_e2e_ctc.onnx",
                                                    tree.asr_dir(kV3) / "v3_e2e_ctc_vocab.txt"}));
}

TEST_F(Loading, TransducerVerifiesExternalDataOnlyWhenPresent) {
    tree.install_tdt(kTdt, kVocab);
    const fs::path dir = tree.asr_dir(kTdt);
    const std::vector<fs::path> three{dir / "encoder-model.onnx", dir / "decoder_joint-model.onnx", dir / "vocab.txt"};
    ASSERT_TRUE(load(kTdt));
    EXPECT_EQ(tree.verified, three);
    // An empty file is enough, because its presence alone adds it to the check. It comes last,
    // after the vocabulary.
    write_text(dir / "encoder-model.onnx.data", "");
    tree.verified.clear();
    ASSERT_TRUE(load(kTdt));
    auto four = three;
    four.push_back(dir / "encoder-model.onnx.data");
    EXPECT_EQ(tree.verified, four);
}

TEST_F(Loading, StateShapesAndTheirFailures) {
    tree.install_tdt(kTdt, kVocab);
    auto engine = load(kTdt);
    ASSERT_TRUE(engine) << engine.error();
    // A cast to a reference throws when the engine is of another type, so a wrong family fails the
    // test here instead of giving a null pointer.
    const auto& tdt = dynamic_cast<asr::TransducerEngine&>(**engine);
    EXPECT_EQ(tdt.state1_shape, (std::pair<std::int64_t, std::int64_t>{2, 3}));
    // Both dimensions of the second state are dynamic in this model, and each is taken as 1.
    EXPECT_EQ(tdt.state2_shape, (std::pair<std::int64_t, std::int64_t>{1, 1}));  // dynamic: 1
    EXPECT_EQ(tdt.vocab_size, 8);
    EXPECT_EQ(tdt.blank_id, 7);
    EXPECT_EQ(tdt.max_symbols_per_frame, 10);
    EXPECT_FLOAT_EQ(tdt.frame_seconds, 0.08f);

    // The installed decoder_joint file is overwritten twice, first with a network that lacks the
    // second state input, then with one whose first state is a sequence rather than a tensor. The
    // rest of the model stays valid, so each error can only come from the state inputs.
    const fs::path dj = tree.asr_dir(kTdt) / "decoder_joint-model.onnx";
    ModelTree::copy(asr_test_models() / "tdt_no_state2" / "decoder_joint-model.onnx", dj);
    EXPECT_EQ(load(kTdt).error(), "нет входа input_states_2 у decoder_joint");
    ModelTree::copy(asr_test_models() / "broken" / "decoder_joint_sequence_state.onnx", dj);
    EXPECT_EQ(load(kTdt).error(), "input_states_1: не тензор");

    tree.install_rnnt(kV4, kVocab);
    auto v4 = load(kV4);
    ASSERT_TRUE(v4);
    EXPECT_EQ(dynamic_cast<asr::RnntEngine&>(**v4).state_size, 4);
    // The same approach for the v4 decoder: the encoder, joint and vocabulary stay as installed
    // and only the decoder loses its h input.
    ModelTree::copy(asr_test_models() / "broken" / "rnnt_decoder_without_h.onnx",
                    tree.asr_dir(kV4) / "v4_rnnt_decoder.onnx");
    EXPECT_EQ(load(kV4).error(), "нет входа h у декодера GigaAM v4");
}

// Each session that asks for the accelerator and can't be built there logs one warning and runs on
// the processor, while the load as a whole succeeds. The expected counts rely on the accelerator
// being unable to build these models.
TEST_F(Loading, GpuRequestFallsBackPerSessionAndKeepsTheSmallNetworksOnTheCpu) {
    tree.install_rnnt(kV4, kVocab);
    tree.install_tdt(kTdt, kVocab);
    auto v4 = load(kV4, true);
    ASSERT_TRUE(v4) << v4.error();
    const auto& rnnt = dynamic_cast<asr::RnntEngine&>(**v4);
    EXPECT_EQ(rnnt.decoder.device(), asr::Device::Cpu);
    EXPECT_EQ(rnnt.joint.device(), asr::Device::Cpu);
    EXPECT_EQ(warnings(), 2);  // the preprocessor and the encoder asked for the GPU
    ASSERT_TRUE(load(kTdt, true));
    // The total is cumulative: 2 from the v4 load plus 3 from this one. The load without the GPU
    // below must leave it at 5.
    EXPECT_EQ(warnings(), 5);
    ASSERT_TRUE(load(kTdt, false));
    EXPECT_EQ(warnings(), 5);
    const std::string log = read_text(logs::log_path());
    // The text between the brackets is the runtime's own reason, so only the file name and the
    // wording around it are compared.
    EXPECT_NE(log.find("encoder-model.onnx: ускоритель не собрал модель ("), std::string::npos) << log;
    EXPECT_NE(log.find("), считаю на процессоре"), std::string::npos);
    // and it still recognises
    EXPECT_TRUE((*v4)->transcribe(std::vector<float>(800, 0.0f)));
}

TEST_F(Loading, BrokenFilesFailTheLoadWithTheirError) {
    tree.install_ctc(kV3, kVocab);
    write_text(tree.asr_dir(kV3) / "v3_e2e_ctc.onnx", "not a model");
    EXPECT_FALSE(load(kV3).error().empty());
    // Installing again replaces the broken network, so the load gets as far as the vocabulary,
    // where "x2" is not a number.
    tree.install_ctc(kV3, "a 1\nb x2\n");
    const auto junk = load(kV3);
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().find("недопустимая цифра"), std::string::npos) << junk.error();
}

// Only an integer 128 selects the 128-band preprocessor. A float 128.0, a missing key, a top-level
// array, broken JSON, a value beyond the signed 64-bit range (2^64 - 1) and a missing config all
// fall back to 80.
TEST_F(Loading, WhisperPreprocessorFollowsNumMelBins) {
    const fs::path dir = tree.whisper_dir("whisper-base");
    struct Case {
        const char* config;
        const char* file;
    };
    for (const Case& c :
         {Case{R"({"num_mel_bins": 128})", "whisper128.onnx"}, Case{R"({"num_mel_bins": 80})", "whisper80.onnx"},
          Case{R"({"num_mel_bins": 128.0})", "whisper80.onnx"}, Case{R"({"other": 1})", "whisper80.onnx"},
          Case{"[128]", "whisper80.onnx"}, Case{"{", "whisper80.onnx"},
          Case{R"({"num_mel_bins": 18446744073709551615})", "whisper80.onnx"}}) {
        write_text(dir / "config.json", c.config);
        EXPECT_EQ(asr::whisper_preprocessor_name(dir), c.file) << c.config;
    }
    fs::remove(dir / "config.json");
    EXPECT_EQ(asr::whisper_preprocessor_name(dir), "whisper80.onnx");

    tree.install_whisper("whisper-base", whisper_vocab_json());
    // Written after the install so that this config is the one in effect. It asks for
    // whisper128.onnx, and the load must fail although whisper80.onnx is there, rather than
    // quietly use the wrong one.
    write_text(dir / "config.json", R"({"num_mel_bins": 128})");
    EXPECT_EQ(load("whisper-base").error(), "препроцессор whisper (whisper80/128.onnx) не найден");
    // The copy holds the 80-band network under the other name, which is enough because the test
    // looks at the chosen path and not at recognition.
    ModelTree::copy(tree.resources() / "whisper80.onnx", tree.resources() / "whisper128.onnx");
    auto engine = load("whisper-base");
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(dynamic_cast<whisper_onnx::WhisperEngine&>(**engine).preprocessor.file(),
              tree.resources() / "whisper128.onnx");
}

// One suffix is chosen for the encoder and both decoders together, so that precisions are not
// mixed. With all variants complete, fp16 comes before int8 and the plain files.
TEST_F(Loading, WhisperVariantSuffixServesAllThreeFiles) {
    tree.install_whisper("whisper-base", whisper_vocab_json());
    const fs::path onnx = tree.whisper_dir("whisper-base") / "onnx";
    for (const char* stem : {"encoder_model", "decoder_model", "decoder_with_past_model"}) {
        ModelTree::copy(onnx / (std::string(stem) + ".onnx"), onnx / (std::string(stem) + "_int8.onnx"));
        ModelTree::copy(onnx / (std::string(stem) + ".onnx"), onnx / (std::string(stem) + "_fp16.onnx"));
    }
    auto engine = load("whisper-base");
    ASSERT_TRUE(engine) << engine.error();
    auto& w = dynamic_cast<whisper_onnx::WhisperEngine&>(**engine);
    EXPECT_EQ(w.encoder.file(), onnx / "encoder_model_fp16.onnx");
    EXPECT_EQ(w.decoder.file(), onnx / "decoder_model_fp16.onnx");
    EXPECT_EQ(w.decoder_with_past.file(), onnx / "decoder_with_past_model_fp16.onnx");
    // Two fp16 files remain, yet the set is now incomplete. The cached decoder must therefore move
    // to int8 as well, even though its own fp16 file still exists.
    fs::remove(onnx / "encoder_model_fp16.onnx");
    engine = load("whisper-base");
    ASSERT_TRUE(engine) << engine.error();
    // A new cast is needed because w refers to the engine that the assignment has just replaced.
    EXPECT_EQ(dynamic_cast<whisper_onnx::WhisperEngine&>(**engine).decoder_with_past.file(),
              onnx / "decoder_with_past_model_int8.onnx");
}

// Ids from added_tokens.json are laid over those of vocab.json: "<|ru|>" becomes 40 instead of
// kRu, and id 41 also appears in the id-to-text table.
TEST_F(Loading, WhisperTokensFromVocabAndAddedTokens) {
    tree.install_whisper("whisper-base", whisper_vocab_json());
    const fs::path dir = tree.whisper_dir("whisper-base");
    write_text(dir / "added_tokens.json", R"({"<|ru|>": 40, "<|notimestamps|>": 41})");
    auto engine = load("whisper-base");
    ASSERT_TRUE(engine) << engine.error();
    auto& w = dynamic_cast<whisper_onnx::WhisperEngine&>(**engine);
    EXPECT_EQ(w.language_id, std::optional<std::int64_t>(40));
    EXPECT_EQ(w.notimestamps_id, 41);
    EXPECT_EQ(w.tokens.at(41), "<|notimestamps|>");

    // A broken added_tokens.json is not fatal; the ids from vocab.json stand, so the language is
    // kRu again. A broken vocab.json, below, fails the load.
    write_text(dir / "added_tokens.json", "{broken");
    engine = load("whisper-base");
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(dynamic_cast<whisper_onnx::WhisperEngine&>(**engine).language_id, std::optional<std::int64_t>(kRu));

    write_text(dir / "vocab.json", "{broken");
    EXPECT_FALSE(load("whisper-base"));
    // This vocabulary parses but lacks a required token, and the error must name it. The last case
    // has a fractional id, which is refused.
    write_text(dir / "vocab.json", R"({"<|startoftranscript|>": 1, "<|endoftext|>": 0, "<|notimestamps|>": 5})");
    EXPECT_EQ(load("whisper-base").error(), "нет токена <|transcribe|>");
    write_text(dir / "vocab.json", R"({"<|startoftranscript|>": 1.5})");
    EXPECT_FALSE(load("whisper-base"));
}

TEST_F(Loading, WhisperVerifiesManifestFilesInsideItsFolderOnly) {
    tree.install_whisper("whisper-base", whisper_vocab_json());
    const fs::path dir = tree.whisper_dir("whisper-base");
    const fs::path inside = dir / "onnx" / "encoder_model.onnx";
    // This path begins with the same characters as the model folder but lies beside it, so
    // comparing plain string prefixes would wrongly count it as inside. It is created on disk so
    // that its location is the only reason to leave it out.
    const fs::path neighbour = dir.string() + "-other/onnx/encoder_model.onnx";
    write_text(neighbour, "x");
    // Four entries, two of which are checked: the first does not exist and the second lies outside
    // the folder. The remaining two are verified in manifest order.
    tree.manifest = {dir / "onnx" / "missing.onnx", neighbour, inside, dir / "vocab.json"};
    ASSERT_TRUE(load("whisper-base"));
    EXPECT_EQ(tree.verified, (std::vector<fs::path>{inside, dir / "vocab.json"}));
    tree.tampered[inside] = "Файл модели повреждён или подменён: " + inside.string();
    EXPECT_EQ(load("whisper-base").error(), "Файл модели повреждён или подменён: " + inside.string());
}

// Threads of this process: a session's intra-op pool starts threads - 1 workers.
// A pool's joined workers can still be listed for a moment while the kernel
// ends them (a busy machine made it 2 of 28), so the count is read once it
// has held for 100 ms.
std::size_t thread_count() {
    // On Linux this directory has one entry for each thread of the process.
    const auto listed = [] {
        return static_cast<std::size_t>(
                std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
    };
    // An upper bound for a count that never settles; after ten seconds the latest value is
    // returned as it is.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t count = listed();
    for (auto held_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < limit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now = listed();
        // Any change starts the 100 ms window again, so a count that is still falling is not taken
        // for the final one.
        if (now != count) {
            count = now;
            held_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - held_since >= std::chrono::milliseconds(100)) {
            break;
        }
    }
    return count;
}

// Frame sessions (preprocessors, encoders) get a pool of one thread per core;
// step sessions (decoders, joints) run on the caller's thread alone.
TEST_F(Loading, SessionThreadsFollowTheirRole) {
    // Computed with the loader's own rule for this machine, so the expected number of workers
    // follows the hardware.
    const int frames =
            asr::role_threads(asr::SessionRole::Frames, platform::logical_processors(), platform::physical_cores());
    // With one thread per pool both roles would add frames - 1 = 0 workers, and the comparison
    // below would pass whatever the roles were.
    ASSERT_GT(frames, 1) << "a one-core machine cannot tell the roles apart";
    tree.install_rnnt(kV4, kVocab);
    tree.install_ctc(kV3, kVocab);
    tree.install_tdt(kTdt, kVocab);
    tree.install_whisper("whisper-base", whisper_vocab_json());
    ASSERT_TRUE(load(kV3)) << "the runtime is loaded before counting";
    struct Case {
        std::string id;
        int frame_sessions;  // the rest of the family's sessions are step sessions
    };
    // In each family the preprocessor and the encoder are the frame sessions. With 8 threads each,
    // a load must add 2 * (8 - 1) = 14 threads; a step session with a pool of its own would push
    // the number higher.
    for (const Case& c : {Case{kV4, 2}, Case{kV3, 2}, Case{kTdt, 2}, Case{"whisper-base", 2}}) {
        const std::size_t before = thread_count();
        // The engine lives until the end of the loop body, so its workers are gone before the next
        // row takes its baseline.
        auto engine = load(c.id);
        ASSERT_TRUE(engine) << c.id << ": " << engine.error();
        EXPECT_EQ(thread_count() - before, static_cast<std::size_t>(c.frame_sessions * (frames - 1))) << c.id;
    }
}

// The benchmark's thread count reaches the frame sessions and leaves the step sessions alone.
TEST_F(Loading, FrameThreadsSetForAComparisonReachFrameSessionsOnly) {
    tree.install_rnnt(kV4, kVocab);
    ASSERT_TRUE(load(kV4)) << "the runtime is loaded before counting";
    for (const int threads : {2, 3}) {
        asr::frame_threads = threads;
        const std::size_t before = thread_count();
        auto engine = load(kV4);
        // Reset before the assertion, because a failing ASSERT leaves the test at once and the
        // global setting would carry over into later tests.
        asr::frame_threads = 0;
        ASSERT_TRUE(engine) << engine.error();
        // Two frame sessions with 2 threads add 2 workers, and with 3 threads they add 4.
        EXPECT_EQ(thread_count() - before, static_cast<std::size_t>(2 * (threads - 1))) << threads;
    }
}

// A zero stands for a count the platform could not tell. Step stays at 1 on any machine. Frames
// takes the physical cores, half the logical ones when the physical count is 0 (8 gives 4), and 2
// when both are 0. Shared stays between 2 and 4 in these rows.
TEST(SessionRoles, ThreadsByRoleAndMachine) {
    struct Row {
        asr::SessionRole role;
        unsigned logical, physical;
        int threads;
    };
    using enum asr::SessionRole;
    for (const Row& row : {Row{Step, 16, 8, 1}, Row{Step, 0, 0, 1}, Row{Frames, 16, 8, 8}, Row{Frames, 8, 8, 8},
                           Row{Frames, 2, 1, 1}, Row{Frames, 8, 0, 4}, Row{Frames, 0, 0, 2}, Row{Shared, 16, 8, 4},
                           Row{Shared, 3, 3, 2}, Row{Shared, 0, 0, 2}}) {
        EXPECT_EQ(asr::role_threads(row.role, row.logical, row.physical), row.threads)
                << static_cast<int>(row.role) << " " << row.logical << " " << row.physical;
    }
}

}  // namespace
