#pragma once
// One media file into speaker-labelled transcript lines: decoding, the
// pending GPU measurement, the engine for the configured (or the job's own)
// model and language (with a per-file model for a recording in another
// language), recognition with the words streamed, optional speaker separation and line assembly.
// Every stage is announced through the job's reporter and checks the cancel flag.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/engine.h"
#include "pipeline/device.h"
#include "pipeline/engines.h"
#include "pipeline/failure.h"
#include "pipeline/progress.h"
#include "transcript/utterance.h"

namespace pipeline {

struct TranscriptionOutcome {
    std::vector<transcript::Utterance> utterances;
    std::vector<asr::Word> words;
    float duration_sec = 0.0f;
    std::vector<std::vector<float>> voices;  // one per speaker; empty without diarisation
    std::size_t speaker_count = 0;
    std::optional<std::size_t> mic_speaker;
};

// Media to 16 kHz mono samples.
using Decoder = std::function<Result<std::vector<float>>(const std::string& path, const std::atomic<bool>& cancel)>;

// What the transcription reaches outside the pipeline; tests hand in their own.
struct TranscribeServices {
    Decoder decode;
    DeviceBackend device = default_backend();
    std::function<bool(const std::string& model_id)> model_installed;
    // The model to recognise with; unset: the configured one.
    std::function<std::string()> asr_model;
};

Result<TranscriptionOutcome> transcribe_with(const TranscribeServices& services, Pipeline& pipeline,
                                             const std::string& path, bool diarize, const std::atomic<bool>& cancel,
                                             const Reporter& reporter);

// The 24 s the language detection listens to: all samples up to 384,000,
// else the 384,000 around the middle.
std::span<const float> detection_excerpt(std::span<const float> samples);

// "ru", "en" or nothing from the letters of the recognised text.
std::optional<std::string> language_of(std::span<const asr::Word> words);

// Recognises the excerpt with the current engine and names its language.
Result<std::optional<std::string>> detect_language(asr::Engine& engine, std::span<const float> samples,
                                                   const std::atomic<bool>& cancel);

// The models tried, in order, for a recording in "ru" or "en".
std::span<const char* const> fallback_models(const std::string& language);

}  // namespace pipeline
