/*
 * Gives sources their Russian names and reads the chosen microphone from the settings.
 */
#include "audio_in/source.h"

#include "config/config.h"
#include "lib/text.h"

namespace audio_in {

const char* source_name(const Source& source) {
    switch (source.kind) {
        case SourceKind::Mic:
            return "микрофон";
        case SourceKind::System:
            return "система";
        case SourceKind::Program:
            return "программа";
    }
    // Reached only by a value outside the enumerators, which a cast could produce.
    return "система";
}

const char* device_side_name(const Source& source) { return source.kind == SourceKind::Mic ? "микрофон" : "система"; }

std::optional<std::string> mic_device_id() {
    const auto settings = config::load();
    const auto* value = config::find(settings, "audio.mic_device_id");
    // A missing, non-text or blank setting all mean the same: no choice was made.
    if (!value || !value->is_string()) return std::nullopt;
    auto id = text::trim(value->get<std::string>());
    if (id.empty()) return std::nullopt;
    return id;
}

}  // namespace audio_in
