#pragma once
// Which recognition model is chosen and whether model files are present.
// Only what start-up needs for now; the catalogue itself lands with model
// management.
#include <filesystem>
#include <optional>
#include <string>

namespace models {

inline constexpr const char* kDefaultAsrModel = "tolvik-ml/gigaam-v4-rnnt-onnx";

// The id in "model.asr_model" when it is a non-empty string, else the default.
std::string current_asr_model();

bool is_asr_model_installed(const std::string& id);

// The speech-segmentation model and the two speaker embedders.
struct DiarFiles {
    std::filesystem::path segmentation;
    std::filesystem::path embedder_a;
    std::filesystem::path embedder_b;
};

std::optional<DiarFiles> diar_model_files();

}  // namespace models
