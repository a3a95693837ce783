/*
 * Builds the JSON a finished job leaves behind. done_payload gives the base that the history
 * record grows from, and update_entry_after_job later merges more fields into the stored entry.
 */
#include "jobs/job_result.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "calls/recent_recordings.h"
#include "history/entries.h"
#include "lib/text.h"

namespace jobs {

nlohmann::json seconds_json(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

nlohmann::json utterances_json(const Lines& lines) { return transcript::serialize_utterances(lines); }

nlohmann::json done_payload(const Transcript& result) {
    // The speaker count is the number of voice centroids, not of speakers met in the lines.
    return {{"duration_sec", seconds_json(static_cast<double>(result.duration_sec))},
            {"utterances", utterances_json(result.utterances)},
            {"speakers", static_cast<std::uint64_t>(result.centroids.size())}};
}

void merge_fields(nlohmann::json& target, const nlohmann::json& source) {
    if (!target.is_object() || !source.is_object()) return;
    // The source wins on a shared name, even with null: {"a":1,"b":2} merged with {"b":null} gives
    // {"a":1,"b":null}.
    for (const auto& [name, value] : source.items()) target[name] = value;
}

bool is_video_extension(std::string_view ext) {
    static constexpr std::array<std::string_view, 19> kVideo = {"ts",  "webm", "mpeg", "m2ts", "mp4", "mov", "mkv",
                                                                "avi", "m4v",  "wmv",  "flv",  "mpg", "mts", "3gp",
                                                                "ogv", "vob",  "mxf",  "asf",  "f4v"};
    // The extension comes without its dot: "MP4" matches, ".mp4" does not.
    const std::string lower = text::lower_ascii(ext);
    return std::find(kVideo.begin(), kVideo.end(), lower) != kVideo.end();
}

lib::Result<std::optional<nlohmann::json>> update_entry_after_job(const std::string& key, const nlohmann::json& fields,
                                                                  const std::filesystem::path& source) {
    // Held from the lookup to the save, so no other holder of this lock can change the entry in
    // between and lose that change.
    std::lock_guard lock(history::lock());
    history::FolderEntries entries;
    auto found = entries.find(key);
    if (!found) return std::optional<nlohmann::json>{};
    merge_fields(found->entry, fields);
    calls::label_call_entry(found->entry, source);
    if (auto saved = entries.save_entry(found->file, found->entry); !saved) return lib::fail(saved.error());
    return std::optional<nlohmann::json>(std::move(found->entry));
}

}  // namespace jobs
