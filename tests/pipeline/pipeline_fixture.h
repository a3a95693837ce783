#pragma once
// What the pipeline tests share: the generated CTC recogniser laid out in the
// test's folder, audio that spells chosen tokens (8 samples per frame, the
// frame's largest sample picks the token), the diarisation models with their
// digests pinned, and the transcription's outside services bound to them.
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pipeline/transcribe.h"
#include "support/asr_models.h"
#include "support/event_recorder.h"
#include "support/temp_env.h"

namespace pipetest {

// Token ids of the test vocabulary: " привет", " мир.", " как", " дела?",
// " hello", " world", "<unk>", "<blk>".
enum Token : std::size_t { kPrivet = 0, kMir = 1, kKak = 2, kDela = 3, kHello = 4, kWorld = 5, kBlank = 7 };
extern const std::string kVocab;

// Frames of blanks with the given tokens at the given frames (0.04 s each in
// the recogniser's times).
std::vector<float> spell(std::size_t frames, const std::map<std::size_t, Token>& tokens);

class PipelineTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs a CTC model under `id` and makes it the configured one.
    void use_model(const std::string& id, const std::string& language = "ru");
    void install_diarisation();

    // The pipeline for the configured model, on the CPU.
    pipeline::Pipeline load();

    pipeline::Result<pipeline::TranscriptionOutcome> run(pipeline::Pipeline& p, const std::vector<float>& samples,
                                                         bool diarize);

    // "stage:audio:0", "words:2", "log:<text>" for the recorded progress.
    std::vector<std::string> trail() const;

    testsupport::ModelTree tree{env.root() / "models"};
    pipeline::TranscribeServices services;
    std::vector<std::string> loads;  // "<id>|<language>|cpu/gpu"
    std::vector<std::string> events;
    std::atomic<bool> cancel{false};
};

}  // namespace pipetest
