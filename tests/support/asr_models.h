#pragma once
// The generated recognition models (tools/models/gen_test_asr_models.py, output
// in tests/data/asr) and a model source that lays them out in a test's folder
// under the names the loader looks for.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "asr/load.h"

namespace testsupport {

// tests/data/asr of the source tree.
std::filesystem::path asr_test_models();

// "text id" lines, one per entry.
std::string vocab_text(const std::vector<std::pair<std::string, std::int64_t>>& entries);

// Whisper's byte-level spelling of UTF-8 text (a space becomes U+0120).
std::string byte_level(const std::string& utf8);

// A models folder of one test: "asr/<owner>_<name>", "whisper-onnx/..." and
// "resources", with file lookups that only test existence (as the models
// subsystem's do) and a verification that records what it was asked.
class ModelTree {
public:
    explicit ModelTree(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path asr_dir(const std::string& model_id) const;
    std::filesystem::path whisper_dir(const std::string& model_id) const;
    std::filesystem::path resources() const { return root_ / "resources"; }

    // Copies a generated file to dest (folders made).
    static void copy(const std::filesystem::path& generated, const std::filesystem::path& dest);

    // Installs a complete set from a generated folder ("ctc", "rnnt", "tdt", ...)
    // with its preprocessor and the given vocabulary text.
    void install_ctc(const std::string& model_id, const std::string& vocab, const std::string& variant = "ctc");
    void install_rnnt(const std::string& model_id, const std::string& vocab);
    void install_tdt(const std::string& model_id, const std::string& vocab, const std::string& variant = "tdt");
    // vocab.json content; config.json left out.
    void install_whisper(const std::string& model_id, const std::string& vocab_json,
                         const std::string& variant = "whisper");

    std::vector<std::filesystem::path> manifest;            // what manifest_paths gives
    std::vector<std::filesystem::path> verified;            // every verify_model_file call
    std::map<std::filesystem::path, std::string> tampered;  // files that fail verification

    asr::ModelSource source();

private:
    std::filesystem::path root_;
};

// The tiny end-to-end recogniser of the live tests: with its preprocessor
// every burst of speech is the one word "речь".
inline constexpr const char* kSpeechModel = "e2e/gigaam-tiny";

// Puts the preprocessor beside a program at `app_dir` (made the executable's
// folder until `reset_speech_model`), the model into the data folder, and
// selects it with language "ru" in the settings.
void install_speech_model(const std::filesystem::path& app_dir);
void reset_speech_model();

// What a program started by a test needs for its first transcription, as if
// downloaded: the preprocessor and the diarisation models in `program` (the
// folder VELMORA_TEST_MODELS names), kSpeechModel in `data_models`. The
// settings' "model.asr_model" is the test's to write.
void place_ready_components(const std::filesystem::path& program, const std::filesystem::path& data_models);

// A recogniser far faster than speech: the tiny CTC model behind the
// preprocessor that makes every 8 samples one 40-ms frame scored by those
// samples, so each half millisecond of audio can be a word. The words are
// kDenseWords by token id, "<unk>" 6 and "<blk>" 7.
inline constexpr const char* kDenseModel = "dense/gigaam-tiny";
inline constexpr const char* kDenseWords[] = {"alpha", "beta", "gamma", "delta.", "beacon", "omega"};
inline constexpr std::int64_t kDenseBlank = 7;

// What place_ready_components places, with kDenseModel as the recogniser.
void place_dense_recogniser(const std::filesystem::path& program, const std::filesystem::path& data_models);

// Audio kDenseModel hears as these tokens, one frame each (kDenseBlank
// hears nothing; a token repeated without a blank between is one word).
std::vector<float> dense_speech(const std::vector<std::int64_t>& tokens);

// A standard Whisper test vocabulary (64 ids) as JSON text.
std::string whisper_vocab_json(const std::map<std::string, std::int64_t>& extra = {});

// Whisper test ids.
inline constexpr std::int64_t kEot = 0, kSot = 1, kEn = 2, kRu = 3, kTranscribe = 4, kNoTimestamps = 5;

}  // namespace testsupport
