// Binds the engine loader to the model folders and the file check of the
// models subsystem.
#include "asr/load.h"
#include "asr/resources.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "storage/paths.h"

namespace asr {

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The functions capture nothing and ask the models subsystem anew on each call, so the source
// itself stores no paths.
const ModelSource& installed_models() {
    static const ModelSource source{
            .asr_model_dir = [](const std::string& id) { return models::asr_model_dir(id); },
            .gigaam_v4_files = [](const std::filesystem::path& folder) -> std::optional<GigaamV4Files> {
                const auto f = models::gigaam_v4_files(folder);
                if (!f) return std::nullopt;
                // The empty first member is the preprocessor path. It does not come from the model
                // folder: load_engine_from fills it from `resource` before opening sessions.
                return GigaamV4Files{{}, f->encoder, f->decoder, f->joint, f->vocab};
            },
            .gigaam_v3_files = [](const std::filesystem::path& folder) -> std::optional<GigaamV3Files> {
                const auto f = models::gigaam_v3_files(folder);
                if (!f) return std::nullopt;
                return GigaamV3Files{{}, f->model, f->vocab};
            },
            .transducer_files = [](const std::string& id) -> std::optional<TransducerFiles> {
                const auto f = models::transducer_files(id);
                if (!f) return std::nullopt;
                // The folder is passed along because the vocabulary is looked up in it by name.
                return TransducerFiles{{}, f->folder, f->encoder, f->decoder_joint};
            },
            .whisper_files_present = [](const std::string& id) { return models::whisper_files_present(id); },
            .whisper_model_dir = [](const std::string& id) { return models::whisper_model_dir(id); },
            .manifest_paths =
                    [] {
                        std::vector<std::filesystem::path> out;
                        const auto pins = models::pinned_data();
                        // Gives the paths of the whole manifest, not of one model;
                        // load_engine_from picks those inside the model's folder.
                        for (const auto& row : pins->manifest) out.push_back(models::models_dir() / row.local_path);
                        return out;
                    },
            .verify_model_file = [](const std::filesystem::path& file) { return models::verify_model_file(file); },
            .resource = [](std::string_view name) { return resources_dir(name); },
    };
    return source;
}

// Has the signature of EngineLoader, so it can be passed to resolve_language as it is.
lib::Result<EnginePtr> load_engine(const std::string& model_id, const std::string& language, bool use_gpu) {
    return load_engine_from(installed_models(), model_id, language, use_gpu);
}

}  // namespace asr
