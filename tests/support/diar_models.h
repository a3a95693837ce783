#pragma once
// The generated diarisation models (tools/models/gen_test_diar_models.py,
// output in tests/data/diar) and synthetic "speakers" they recognise: tone
// pairs that alternate every 125 ms. The segmentation model hears voice A as
// local speaker 0, B as 1, C and D both as 2; the embedders give the same
// voice cosines above 0.98 and different voices below 0.2.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "models/manifest.h"

namespace testsupport {

// tests/data/diar of the source tree.
std::filesystem::path diar_test_models();
std::filesystem::path diar_segmentation();
std::filesystem::path diar_speaker3d();
std::filesystem::path diar_wespeaker();

struct ToneVoice {
    double low_hz;
    double high_hz;
};
inline constexpr ToneVoice kVoiceA{312.5, 625.0};
inline constexpr ToneVoice kVoiceB{1125.0, 1687.5};
inline constexpr ToneVoice kVoiceC{2500.0, 3125.0};
inline constexpr ToneVoice kVoiceD{4000.0, 4500.0};

// n samples of one voice at 16 kHz.
std::vector<float> speak(ToneVoice voice, std::size_t n, float amplitude = 0.3f);

struct Turn {
    ToneVoice voice;
    double start;  // seconds
    double end;
};

// A recording of the given length in seconds: silence with the turns laid in.
std::vector<float> recording(const std::vector<Turn>& turns, double seconds, float amplitude = 0.3f);

// Copies the three generated models into root/diarization under the names
// the models subsystem looks for.
void install_diar_models(const std::filesystem::path& models_root);

// The built-in pins with the digests of the generated models in place of
// the real downloads' ones.
models::PinnedData pins_for_generated_diar_models();

}  // namespace testsupport
