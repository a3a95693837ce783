#pragma once
// Whisper over ONNX Runtime: 30-second windows, up to four per batch as memory
// allows, greedy
// decoding with past keys and values, no timestamps (words share their
// window's time span evenly).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/engine.h"
#include "asr/ort.h"
#include "asr/vocab.h"
#include "asr/whisper_text.h"

namespace whisper_onnx {

inline constexpr std::size_t kWindowSamples = 480000;
inline constexpr std::size_t kMaxBatch = 4;
inline constexpr std::size_t kMaxPositions = 448;
inline constexpr std::size_t kPromptLength = 4;

class WhisperEngine : public asr::Engine {
public:
    asr::Session preprocessor;
    asr::Session encoder;
    asr::Session decoder;
    asr::Session decoder_with_past;
    std::string features_input = "waveforms";
    std::optional<std::string> lengths_input;
    asr::TokenTable tokens;
    ByteDecoder byte_decoder;
    std::int64_t sot_id = 0;
    std::int64_t eot_id = 0;
    std::int64_t transcribe_id = 0;
    std::int64_t notimestamps_id = 0;
    std::optional<std::int64_t> language_id;
    bool past_has_encoder_states = false;
    // What one window adds to the process while it is encoded and decoded.
    std::uint64_t window_bytes = 0;

    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float> samples,
                                                                 const asr::ProgressFn& progress) override;
};

// Bytes one window needs beyond the loaded weights, for a model of that width
// (nothing: undeclared, taken as the widest, 1280) and number of decoder
// layers: features, encoder states, one layer's attention scores (a head per 64
// of width) and feed-forward, and the decoder's keys and values over the
// window and over its own positions.
std::uint64_t window_bytes(std::optional<std::int64_t> width, std::size_t decoder_layers);

// Windows per batch: as many as the available memory holds (nothing: unknown,
// no bound), at least one and at most kMaxBatch.
std::size_t batch_windows(std::optional<std::uint64_t> available_bytes, std::uint64_t window_bytes);

// Keys and values of earlier positions, under the decoder input they feed.
using PastMap = std::map<std::string, asr::Value>;

struct StepOutput {
    std::vector<float> logits;  // B rows of vocab_size values: each row's last position
    std::int64_t vocab_size = 0;
    PastMap past;  // "present.*" outputs renamed "past_key_values.*"
};

// Reads one decoder run; its "present.*" values move into the result.
lib::Result<StepOutput> bind_past(asr::Outputs& outputs, std::size_t batch);

// The prompt every window starts with.
std::vector<std::int64_t> prompt(const WhisperEngine& engine);

// Token lists (prompt included) of the batch's windows.
lib::Result<std::vector<std::vector<std::int64_t>>> greedy_decode(const WhisperEngine& engine,
                                                                  const asr::Value& hidden_states, std::size_t batch);

// Texts of 1 to 4 windows, in order.
lib::Result<std::vector<std::string>> decode_window(const WhisperEngine& engine,
                                                    std::span<const std::span<const float>> windows);

lib::Result<std::vector<asr::Word>> transcribe(const WhisperEngine& engine, std::span<const float> samples,
                                               const asr::ProgressFn& progress);

}  // namespace whisper_onnx
