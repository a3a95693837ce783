#pragma once
// The record a finished job leaves: the base of a transcription's history
// entry, the lookups and the last update of that entry after the job.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jobs/job_steps.h"
#include "lib/result.h"

namespace jobs {

// A float second count as JSON: its exact value, or null when not finite.
nlohmann::json seconds_json(double value);

nlohmann::json utterances_json(const Lines& lines);

// {duration_sec, utterances, speakers}.
nlohmann::json done_payload(const Transcript& result);

// Copies every member of `source` into `target` when both are objects.
void merge_fields(nlohmann::json& target, const nlohmann::json& source);

// The video extensions (any letter case); audio ones give false.
bool is_video_extension(std::string_view ext);

// Under the history lock: merges the fields into the first entry, in listing
// order, of the key, labels a recent call recording, and writes it back; the
// entry as written, nothing without one, or the error.
lib::Result<std::optional<nlohmann::json>> update_entry_after_job(const std::string& key, const nlohmann::json& fields,
                                                                  const std::filesystem::path& source);

}  // namespace jobs
