#pragma once
// Making a transcription's result durable: the words file, the transcript
// Markdown files, the outside services, the history record with job:saved.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/job_steps.h"
#include "config/config.h"
#include "lib/result.h"

namespace jobs {

// "app", "near" or "folder": where the extra transcript copy goes.
std::string output_dest(const config::Config& settings);

// The folder of the "folder" destination, as written, when it is a text
// that is not blank.
std::optional<std::filesystem::path> output_folder(const config::Config& settings);

// Writes the words file of the key and prunes files older than ten days;
// failures only warn.
void save_words_file(const JobSteps& steps, const std::string& key, const std::vector<Word>& words, float duration_sec);

// A transcript copy in `folder` under a free name (an existing file is never
// overwritten); the folder is created first.
lib::Result<std::filesystem::path> save_in_folder(const JobSteps& steps, const std::filesystem::path& folder,
                                                  const std::filesystem::path& source, const Lines& lines,
                                                  const Names& names, double duration_sec, const std::string& naming);
// The same beside the source (the current folder for a bare file name).
lib::Result<std::filesystem::path> save_near_source(const JobSteps& steps, const std::filesystem::path& source,
                                                    const Lines& lines, const Names& names, double duration_sec,
                                                    const std::string& naming);

struct TranscriptFiles {
    std::optional<std::filesystem::path> app_md;
    std::optional<std::filesystem::path> copy;
    bool copy_in_user_folder = false;
};

// The program's own Markdown (its failure ends the job) and the extra copy
// (its failure only warns, so the transcript still reaches the history).
lib::Result<TranscriptFiles> write_transcript_files(const JobSteps& steps, const std::filesystem::path& source,
                                                    const std::string& key, const Transcript& result,
                                                    const Names& names, const config::Config& settings);

// Announces a copy in the user's folder, then runs Obsidian, Notion and the
// webhook one after the other; each outcome goes out as job:log.
void run_sinks(const JobSteps& steps, const std::filesystem::path& source, const std::string& key,
               const TranscriptFiles& files, const Transcript& result, const Names& names,
               const config::Config& settings);

// The transcript's title: the file name up to its last dot.
std::string sink_title(const std::filesystem::path& source);

// Builds the history record, writes it and emits job:saved; the record.
lib::Result<nlohmann::json> save_history_record(const JobSteps& steps, const std::filesystem::path& source,
                                                const std::string& key, const Transcript& result, const Names& names,
                                                const TranscriptFiles& files, std::optional<std::uint64_t> batch,
                                                double elapsed_sec, const config::Config& settings);

// Seconds since 1970 now (0 before).
std::uint64_t unix_now();

}  // namespace jobs
