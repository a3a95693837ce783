/*
 * Answers what a model is called and which languages it takes from its id alone, and loads the
 * configured model into an AsrSlot. The id tests are substring searches made from the special to
 * the general, so their order decides the answer. resolve_language reads the language through
 * language_setting and replaces the slot whether the load succeeds or fails.
 */
#include "asr/labels.h"

#include "config/config.h"
#include "lib/text.h"
#include "models/catalog.h"

namespace asr {
namespace {

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

bool model_supports_language(std::string_view model_id, std::string_view language) {
    // The ids are tested for ASCII words; no non-ASCII character lower-cases
    // into one of them, so ASCII lower-casing answers as full lower-casing would.
    const std::string m = text::lower_ascii(model_id);
    if (has(m, "whisper")) return true;
    // Tested before "-v2", so "gigaam-v2" answers for Russian and not for English.
    if (has(m, "gigaam")) {
        if (has(m, "v3") || has(m, "v4")) return language == "ru" || language == "en";
        return language == "ru";
    }
    if (has(m, "-v2")) return language == "en";
    return true;
}

std::string model_label(std::string_view model_id) {
    if (has(model_id, "gigaam") && has(model_id, "v4")) return "GigaAM v4";
    if (has(model_id, "gigaam")) return "GigaAM v3";
    if (has(model_id, "parakeet") && has(model_id, "-v2")) return "Parakeet v2";
    if (has(model_id, "parakeet")) return "Parakeet v3";
    // Must stay ahead of the plain "whisper" test, which also matches these ids.
    if (has(model_id, "whisper-large")) return "Whisper turbo";
    if (has(model_id, "whisper")) return "Whisper";
    return std::string(model_id);
}

std::string language_setting(const nlohmann::json& config) {
    if (config.is_object()) {
        const auto it = config.find("language");
        if (it != config.end() && it->is_string()) return it->get<std::string>();
    }
    return "auto";
}

void resolve_language(AsrSlot& slot, bool use_gpu, const EngineLoader& load_engine,
                      const std::optional<std::string>& chosen) {
    const std::string language = language_setting(config::load());
    const std::string model_id = chosen ? *chosen : models::current_asr_model();
    auto engine = load_engine(model_id, language, use_gpu);
    // The outcome is assembled aside and moved in last, so the slot's old engine stays until the
    // load has finished. A failed load then drops it and leaves `loaded` false with the error.
    AsrSlot next;
    if (engine) {
        next.loaded = true;
        next.model_id = model_id;
        next.language = language;
        next.engine = std::move(*engine);
        next.use_gpu = use_gpu;
        next.calibration_pending = false;
    } else {
        next.error = engine.error();
    }
    slot = std::move(next);
}

}  // namespace asr
