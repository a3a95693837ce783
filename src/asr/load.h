#pragma once
// Turning a model id into a ready recogniser: the family from the id, the
// family's files checked, its preprocessor found, every session opened.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/engine.h"
#include "lib/result.h"

namespace asr {

enum class Family { Whisper, GigaamV4, GigaamV3, Transducer };

// By substrings of the lower-cased id: "whisper"; "gigaam" with "rnnt";
// "gigaam"; anything else is the token-and-duration transducer.
Family family_of(std::string_view model_id);

// The file sets each family is built from.
struct GigaamV4Files {
    std::filesystem::path preprocessor;
    std::filesystem::path encoder;
    std::filesystem::path decoder;
    std::filesystem::path joint;
    std::filesystem::path vocab;
};

struct GigaamV3Files {
    std::filesystem::path preprocessor;
    std::filesystem::path model;
    std::filesystem::path vocab;
};

struct TransducerFiles {
    std::filesystem::path preprocessor;
    std::filesystem::path folder;
    std::filesystem::path encoder;
    std::filesystem::path decoder_joint;
};

struct WhisperFiles {
    std::filesystem::path preprocessor;
    std::filesystem::path encoder;
    std::filesystem::path decoder;
    std::filesystem::path decoder_with_past;
    std::filesystem::path vocab_json;
    std::filesystem::path added_tokens_json;
};

// Building an engine from its files: sessions (on the CPU, or the GPU request
// with per-session fallback), token table, the shapes read from the graphs.
lib::Result<EnginePtr> load_gigaam_v4(const GigaamV4Files& files, bool use_gpu);
lib::Result<EnginePtr> load_gigaam_v3(const GigaamV3Files& files, bool use_gpu);
lib::Result<EnginePtr> load_transducer(const TransducerFiles& files, bool use_gpu);
lib::Result<EnginePtr> load_whisper(const WhisperFiles& files, const std::string& language, bool use_gpu);

// What loading needs of the models subsystem and the application folders.
// The file-set lookups only test existence and leave `preprocessor` empty.
struct ModelSource {
    std::function<std::filesystem::path(const std::string& model_id)> asr_model_dir;
    std::function<std::optional<GigaamV4Files>(const std::filesystem::path& folder)> gigaam_v4_files;
    std::function<std::optional<GigaamV3Files>(const std::filesystem::path& folder)> gigaam_v3_files;
    std::function<std::optional<TransducerFiles>(const std::string& model_id)> transducer_files;
    std::function<bool(const std::string& model_id)> whisper_files_present;
    std::function<std::filesystem::path(const std::string& model_id)> whisper_model_dir;
    // Where each row of the model manifest is installed, in table order.
    std::function<std::vector<std::filesystem::path>()> manifest_paths;
    std::function<lib::Status(const std::filesystem::path& file)> verify_model_file;
    // A preprocessor by file name (the "resources" folder beside the program).
    std::function<std::optional<std::filesystem::path>(std::string_view name)> resource;
};

// The whole load for a model id. Stops at the first failure with its text.
lib::Result<EnginePtr> load_engine_from(const ModelSource& source, const std::string& model_id,
                                        const std::string& language, bool use_gpu);

// The model files as the models subsystem lays them out in the data folder.
const ModelSource& installed_models();

// The engine for a model id from the installed files: family by id, files
// verified before they are opened, GPU first when asked with the CPU fallback.
lib::Result<EnginePtr> load_engine(const std::string& model_id, const std::string& language, bool use_gpu);

// The Whisper preprocessor for a model folder: "whisper128.onnx" when its
// config.json sets an integer "num_mel_bins" above 127, else "whisper80.onnx".
std::string whisper_preprocessor_name(const std::filesystem::path& folder);

}  // namespace asr
