#pragma once
// Which recognition model is chosen, which family an id belongs to, where each
// family's files live under the data folder and which files make a model
// installed. Stateless: every answer comes from config.json and the disk at
// the moment of the call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace models {

inline constexpr const char* kDefaultAsrModel = "tolvik-ml/gigaam-v4-rnnt-onnx";
inline constexpr const char* kGigaamV3Model = "dovrast/gigaam-v3-onnx";
inline constexpr const char* kParakeetModel = "dovrast/parakeet-tdt-0.6b-v3-onnx";

enum class Family { Whisper, GigaamV4, GigaamV3, Transducer };

// "whisper" first, then "gigaam" with "rnnt", then "gigaam", else transducer.
Family family_of(std::string_view id);
bool is_gigaam_rnnt(std::string_view id);

// The id of the model to use: "model.asr_model" when it is a non-empty string
// other than the retired id, else the first installed default, else the default.
std::string current_asr_model();
// The same, read from the given settings.
std::string asr_model_in(const nlohmann::json& settings);

bool is_asr_model_installed(const std::string& id);

// The data folder's "models" folder.
std::filesystem::path models_dir();

// Folder-safe form of an id: letters, digits, "-", "_" and "." stay, all else
// becomes "_"; "", "." and ".." get a leading "_".
std::string folder_name(std::string_view id);

std::filesystem::path asr_model_dir(std::string_view id);

// "onnx-community/<id trimmed>" for a bare name, the id itself when it has "/".
std::string whisper_repo_id(std::string_view id);
std::filesystem::path whisper_model_dir(std::string_view id);
bool whisper_onnx_present(const std::filesystem::path& folder, std::string_view stem);
// The three networks (each int8 or full precision) and "vocab.json"; for a
// repository whose "added_tokens.json" is pinned, that file as well, since the
// engine takes its special tokens from it.
bool whisper_files_present(std::string_view id);

struct GigaamV4Files {
    std::filesystem::path encoder;
    std::filesystem::path decoder;
    std::filesystem::path joint;
    std::filesystem::path vocab;
};

struct GigaamV3Files {
    std::filesystem::path model;
    std::filesystem::path vocab;
};

struct TransducerFiles {
    std::filesystem::path folder;
    std::filesystem::path encoder;
    std::filesystem::path decoder_joint;
};

std::optional<GigaamV4Files> gigaam_v4_files(const std::filesystem::path& folder);
std::optional<GigaamV3Files> gigaam_v3_files(const std::filesystem::path& folder);
// The int8 set first, then full precision; the variants never mix.
std::optional<TransducerFiles> pick_onnx_variant(const std::filesystem::path& folder);
// Looks in the model's own folder only.
std::optional<TransducerFiles> transducer_files(std::string_view id);

// The speech-segmentation model and the two speaker embedders.
struct DiarFiles {
    std::filesystem::path segmentation;
    std::filesystem::path embedder_a;  // 3dspeaker ERes2NetV2
    std::filesystem::path embedder_b;  // wespeaker ResNet34
};

inline constexpr const char* kSegmentationFile = "segmentation-3.0.onnx";
inline constexpr const char* kEmbedderAFile = "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx";
inline constexpr const char* kEmbedderBFile = "wespeaker_en_voxceleb_resnet34_LM.onnx";

std::filesystem::path diarization_dir();

// "models" folders beside the executable and above it, nearest first.
std::vector<std::filesystem::path> exe_models_dirs();
// The first candidate folder holding all three files: the data folder's
// "models", then exe_models_dirs().
std::optional<DiarFiles> diar_model_files();

// Checks an id a page sent: nothing when it is a safe repository id (owner/name,
// or one name containing "whisper"), else the user text.
lib::Status repo_path(std::string_view id);

// Folder holding a model's files: the Whisper folder or the asr folder.
std::filesystem::path repo_dir(std::string_view id);

// One spelling per model: a bare Whisper name becomes its full repository id;
// every other id stays as it is. Ids are compared in this form.
std::string canonical_id(std::string_view id);
bool same_model(std::string_view a, std::string_view b);

// Whether something is at the path (its metadata can be read).
bool path_present(const std::filesystem::path& path);

}  // namespace models
