#pragma once
// What a file job needs of the neighbouring subsystems (the components gate,
// the recognition pipeline, compression, history files, output sinks), as one
// table of operations. The program binds it to those subsystems; tests swap
// single entries to drive a job through a given path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"
#include "config/config.h"
#include "history/entries.h"
#include "lib/result.h"
#include "models/components.h"
#include "pipeline/failure.h"
#include "transcript/utterance.h"

namespace jobs {

// What the job body keeps of one transcription.
struct Transcript {
    std::optional<std::uint32_t> me;  // the microphone owner's speaker index
    std::vector<transcript::Utterance> utterances;
    float duration_sec = 0;
    std::vector<Embedding> centroids;  // one voice per speaker index
    std::vector<Word> words;
};

// A compressed copy of the source and the encoder that made it.
struct CompressedCopy {
    std::filesystem::path path;
    std::string encoder;
};

using Lines = std::vector<transcript::Utterance>;
using Names = std::vector<std::string>;

struct JobSteps {
    // Components gate: whether the set is on disk, and fetching what is
    // missing (the caller owns the components-busy flag).
    std::function<bool(models::ComponentSet)> components_ready;
    std::function<lib::Status(models::ComponentSet)> ensure_components;

    // Recognition engines: built for the settings, and released.
    std::function<pipeline::Result<std::shared_ptr<LoadedEngines>>(const config::Config&)> load_engines;
    std::function<void(std::shared_ptr<LoadedEngines>)> unload_engines;
    // Decode, recognise (with the given model, else the configured one) and
    // (when asked) diarise one file; emits the job's stage, word and log
    // events itself.
    std::function<pipeline::Result<Transcript>(LoadedEngines&, const std::filesystem::path&, bool diarize,
                                               const std::optional<std::string>& model, const Flag& cancel,
                                               const std::string& key)>
            transcribe;

    // Compression: the copy, nothing (not wanted, not a video, or a failure
    // it reported itself), or Cancelled.
    std::function<pipeline::Result<std::optional<CompressedCopy>>(const config::Config&, const std::filesystem::path&,
                                                                  const std::string& key, bool compress,
                                                                  std::uint32_t height, const Flag& cancel)>
            compress_video;
    std::function<void(nlohmann::json& fields, const std::filesystem::path&, const std::string& encoder,
                       double duration_sec, double elapsed_sec)>
            compress_result_fields;
    // The entry of the key updated with the fields, nothing without one, or
    // the error of saving.
    std::function<lib::Result<std::optional<nlohmann::json>>(const std::string& key, const nlohmann::json& fields)>
            record_compression;
    // Drops a source's compression journal entries without waiting for the file.
    std::function<void(const std::filesystem::path&)> journal_remove;
    std::function<std::optional<double>(const std::filesystem::path&)> probe_duration;

    // History files.
    // The entry as stored: a rewrite keeps fields of the stored one.
    std::function<lib::Result<nlohmann::json>(const nlohmann::json& record)> upsert_entry;
    std::function<std::filesystem::path(const std::string& key)> words_path;
    std::function<lib::Status(const std::filesystem::path&)> move_to_recycle_bin;
    std::function<void(const std::string& key, const std::vector<Embedding>&)> save_voice_prints;

    // Transcript Markdown.
    std::function<std::string(const std::filesystem::path& source, const std::string& naming)> render_file_name;
    // A new copy in the folder under the name or a free numbered one, never in
    // an existing file's place.
    std::function<lib::Result<std::filesystem::path>(const std::filesystem::path& folder, const std::string& name,
                                                     const std::filesystem::path& source, const Lines&, const Names&,
                                                     double duration_sec)>
            write_markdown;
    std::function<lib::Result<std::filesystem::path>(const std::filesystem::path& source, const Lines&, const Names&,
                                                     double duration_sec, const std::string& naming)>
            save_app_md;
    std::function<lib::Result<std::filesystem::path>(const std::filesystem::path& folder, const std::string& title,
                                                     const Lines&, const Names&, double duration_sec)>
            save_kb_copy;

    // Outside services.
    std::function<lib::Result<std::string>(const config::Config&)> notion_token;
    std::function<lib::Result<std::string>(const std::string& token, const std::string& parent,
                                           const std::string& title, const Lines&, const Names&, double duration_sec)>
            notion_export;
    std::function<lib::Result<int>(const std::string& url, const std::string& title,
                                   const std::filesystem::path& source, const Lines&, const Names&,
                                   double duration_sec)>
            webhook_post;

    // The "done" cue after the last successful job of a series.
    std::function<void()> play_done_cue;
};

// A copy of the table in use; a job takes one when it starts.
JobSteps job_steps();
void set_job_steps(JobSteps steps);

// The table bound to the program's subsystems.
JobSteps default_job_steps();

// Puts a table in place for its lifetime (tests).
class ScopedJobSteps {
public:
    explicit ScopedJobSteps(JobSteps steps);
    ~ScopedJobSteps();
    ScopedJobSteps(const ScopedJobSteps&) = delete;
    ScopedJobSteps& operator=(const ScopedJobSteps&) = delete;

private:
    JobSteps saved_;
};

}  // namespace jobs
