#pragma once
// Talking about recognition models without loading them (which languages a
// model takes, its short name), and loading the configured one with the
// configured language.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "asr/engine.h"
#include "lib/result.h"

namespace asr {

// Whisper takes any language; GigaAM v3/v4 "ru" and "en", older GigaAM only
// "ru"; an id with "-v2" (Parakeet v2) only "en"; any other model any language.
// The id is lower-cased, the language compared byte for byte.
bool model_supports_language(std::string_view model_id, std::string_view language);

// "GigaAM v4", "GigaAM v3", "Parakeet v2", "Parakeet v3", "Whisper turbo",
// "Whisper", or the id itself; the id is matched case-sensitively.
std::string model_label(std::string_view model_id);

// The top-level "language" of the configuration when it is a string (the
// empty string included), else "auto".
std::string language_setting(const nlohmann::json& config);

// The pipeline's record of its recognition engine.
struct AsrSlot {
    bool loaded = false;
    // When loaded:
    std::string model_id;
    std::string language;
    EnginePtr engine;
    bool use_gpu = false;
    bool calibration_pending = false;
    // When not:
    std::string error;
};

using EngineLoader =
        std::function<lib::Result<EnginePtr>(const std::string& model_id, const std::string& language, bool use_gpu)>;

// Loads the given model, else the current one (models::current_asr_model),
// with the configured language through `load_engine` and records the outcome
// in `slot`, replacing what it held. Logs nothing: the caller decides what a
// failure means.
void resolve_language(AsrSlot& slot, bool use_gpu, const EngineLoader& load_engine,
                      const std::optional<std::string>& model_id = std::nullopt);

}  // namespace asr
