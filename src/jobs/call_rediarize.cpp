/*
 * Splits a recorded call into speakers again from its stored phrases and voice vectors. The new
 * split goes into the embedding cache, then into the history entry and its Markdown copies, and
 * only then to the pages as a finished job.
 */
#include "jobs/call_rediarize.h"

#include <algorithm>

#include "calls/call_voices.h"
#include "calls/calls.h"
#include "calls/diarize_call.h"
#include "calls/far_side.h"
#include "jobs/job_records.h"
#include "jobs/job_result.h"
#include "events/events.h"
#include "history/updates.h"
#include "logs/log.h"
#include "store/call_voices.h"

namespace jobs {

std::optional<lib::Result<bool>> rediarize_call(AppState& state, const std::string& file,
                                                std::optional<std::uint32_t> count) {
    const auto record = callvoices::load(file);
    if (!record || std::none_of(record->phrases.begin(), record->phrases.end(),
                                [](const callvoices::CallPhrase& p) { return !p.cl.empty(); }))
        return std::nullopt;

    auto [phrases, voices] = calls::recorded_phrases(*record);
    calls::check_other_side_silent(phrases, voices, true);
    auto split = calls::diarize_call(config::load(), phrases, voices, count, state.voices, calls::log_prefix(true));
    // Refused before anything is stored, so the old transcript stays when two or more speakers
    // were asked for and fewer came out.
    if (count && *count >= 2 && split.names.size() < 2) return lib::fail(kOneVoiceOnly);

    Transcript result;
    result.duration_sec = record->duration_sec;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const auto& p = phrases[i];
        // Labels are matched to phrases by position. An end before its start is raised to it: 5.0
        // to 4.8 becomes 5.0 to 5.0.
        result.utterances.push_back({p.start, p.end > p.start ? p.end : p.start, split.labels[i], p.text});
    }
    // Copied before the next line moves the centroids away; the payload is built from result
    // later.
    result.centroids = split.centroids;
    state.cache_record_entry(file, std::move(split.centroids));
    // No requested count is passed as 0, which overwrites the stored number. A failure here
    // returns before job:done is sent.
    if (auto updated = history::update_entry_utterances(file, std::nullopt, result.utterances, split.names,
                                                        static_cast<std::int64_t>(count.value_or(0)));
        !updated)
        return lib::fail(updated.error());

    nlohmann::json payload = done_payload(result);
    payload["key"] = file;
    payload["file"] = file;
    payload["names"] = split.names;
    events::emit("job:done", payload);
    logs::info("созвон: спикеры пересчитаны мгновенно (" + file + ")");
    return false;
}

}  // namespace jobs
