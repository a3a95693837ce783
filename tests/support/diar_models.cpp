/*
 * Finds the generated diarisation models in the source tree, installs them under a test's models
 * root with matching digests, and synthesises tone audio for them. recording() builds on speak(),
 * one call per turn.
 */
#include "support/diar_models.h"

#include <cmath>
#include <numbers>

#include "models/catalog.h"
#include "support/sha256.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace testsupport {
namespace fs = std::filesystem;

fs::path diar_test_models() { return fs::path(VELMORA_SOURCE_DIR) / "tests" / "data" / "diar"; }
fs::path diar_segmentation() { return diar_test_models() / models::kSegmentationFile; }
fs::path diar_speaker3d() { return diar_test_models() / models::kEmbedderAFile; }
fs::path diar_wespeaker() { return diar_test_models() / models::kEmbedderBFile; }

std::vector<float> speak(ToneVoice voice, std::size_t n, float amplitude) {
    std::vector<float> out(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // At 16 kHz, samples 0 to 1999 take the low tone, 2000 to 3999 the high one, and so on.
        const double hz = (i / 2000) % 2 == 0 ? voice.low_hz : voice.high_hz;
        // Adding up the phase keeps the wave continuous where the tone changes.
        phase += 2 * std::numbers::pi * hz / 16000.0;
        out[i] = amplitude * static_cast<float>(std::sin(phase));
    }
    return out;
}

std::vector<float> recording(const std::vector<Turn>& turns, double seconds, float amplitude) {
    std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * 16000)), 0.0f);
    for (const Turn& t : turns) {
        const auto from = static_cast<std::size_t>(std::llround(t.start * 16000));
        // A turn that runs past the end is cut: in a 10 s recording one ending at 12 s stops at
        // sample 160000.
        const auto to = std::min(out.size(), static_cast<std::size_t>(std::llround(t.end * 16000)));
        // Keeps the unsigned to - from below from wrapping.
        if (from >= to) continue;
        const auto voice = speak(t.voice, to - from, amplitude);
        // Added, not assigned, so overlapping turns mix: two at 0.3 can peak near 0.6.
        for (std::size_t i = from; i < to; ++i) out[i] += voice[i - from];
    }
    return out;
}

void install_diar_models(const fs::path& models_root) {
    const fs::path dir = models_root / "diarization";
    fs::create_directories(dir);
    for (const char* name : {models::kSegmentationFile, models::kEmbedderAFile, models::kEmbedderBFile})
        fs::copy_file(diar_test_models() / name, dir / name, fs::copy_options::overwrite_existing);
}

models::PinnedData pins_for_generated_diar_models() {
    models::PinnedData pins = models::built_in_pins();
    // Only rows whose local_path matches where install_diar_models() puts a file change; the
    // others keep their built-in digest.
    for (auto& row : pins.manifest)
        for (const fs::path& f : {diar_segmentation(), diar_speaker3d(), diar_wespeaker()})
            if (row.local_path == "diarization/" + f.filename().string()) row.sha256 = sha256_hex(read_text(f));
    return pins;
}

}  // namespace testsupport
