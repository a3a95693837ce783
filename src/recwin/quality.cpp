#include "recwin/quality.h"

namespace recwin {

const screenrec::QualityPreset& quality_preset(const config::Config& settings) {
    const auto* value = config::find(settings, "recording.quality");
    if (value && value->is_string()) {
        for (const auto& preset : screenrec::kQualityPresets)
            if (preset.key == value->get_ref<const std::string&>()) return preset;
    }
    return screenrec::kQualityPresets[1];
}

}  // namespace recwin
