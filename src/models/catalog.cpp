#include "models/catalog.h"

#include "config/config.h"

namespace models {
namespace {

// An id older versions stored; a setting still holding it means no choice.
constexpr std::string_view kRetiredAsrModel = "nemo-parakeet-tdt-0.6b-v3";

}  // namespace

std::string current_asr_model() {
    const auto chosen = config::get_str(config::load(), "model.asr_model");
    if (chosen && !chosen->empty() && *chosen != kRetiredAsrModel) return *chosen;
    return kDefaultAsrModel;
}

bool is_asr_model_installed(const std::string&) { return false; }

std::optional<DiarFiles> diar_model_files() { return std::nullopt; }

}  // namespace models
