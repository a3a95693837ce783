/*
 * Gives each recording that recovery salvaged its ending in the history and, where it qualifies,
 * its text. Recovery runs first and returns the calls, which are then handled one by one in that
 * order. For each call the ending is logged and marked before any text is made, because the save
 * later reads the entry back by file path and carries its remaining fields over. The text comes
 * from phrases in the voice record if one of them has words, otherwise from a queued transcription
 * job.
 */
#include "app/call_recovery.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "calls/call_voices.h"
#include "calls/calls.h"
#include "calls/far_side.h"
#include "calls/recent_recordings.h"
#include "calls/transcript_save.h"
#include "config/config.h"
#include "history/entries.h"
#include "history/recordings.h"
#include "jobs/enqueue.h"
#include "logs/log.h"
#include "onboarding/onboarding.h"
#include "store/call_voices.h"

namespace app {
namespace {

// Seconds of surviving sound needed for a text; exactly 3.0 is enough.
constexpr float kTranscribedLength = 3.0f;

// Rounds for the log only: 2.6 seconds is logged as 3 and still falls short of the transcription
// limit.
std::string whole_seconds(float seconds) { return std::to_string(static_cast<long long>(std::lround(seconds))); }

void tell_how_it_ended(lib::App& app, const recovery::SalvagedCall& call) {
    const std::string seconds = whole_seconds(call.survived) + "с (" + call.file.string() + ")";
    const std::string word = calls::log_prefix(call.is_call);
    // The order matters when both flags are set: the session's end wins over a cut finish.
    if (call.closed_at_session_end) {
        logs::info(word + "запись закрыта с концом прошлого сеанса — сведено " + seconds);
        history::mark_closed_at_exit_call(app, call.file);
    } else if (call.finish_cut) {
        logs::info(word +
                   "прошлый запуск оборвался, когда запись уже была остановлена — завершение доделано, сведено " +
                   seconds);
        history::mark_stopped_call(app, call.file);
    } else {
        logs::warn(word + "прошлый запуск оборвался на записи — уцелело " + seconds);
        history::mark_interrupted_call(app, call.file);
    }
}

// The phrases live recognition kept, when any of them holds text.
std::optional<calls::RecordedPhrases> recognised_phrases(const recovery::SalvagedCall& call) {
    const auto record = callvoices::load(call.file);
    // all_of is also true for an empty list, so a record without phrases counts as having no text.
    if (!record || std::all_of(record->phrases.begin(), record->phrases.end(),
                               [](const callvoices::CallPhrase& p) { return p.text.empty(); }))
        return std::nullopt;
    return calls::recorded_phrases(*record);
}

// What the entry says of the recording (its clip or the clip's failure,
// how it ended) stays on the entry the save rewrites; the text is the save's.
nlohmann::json kept_fields(const recovery::SalvagedCall& call) {
    auto kept = history::find_file_entry(call.file.string()).value_or(nlohmann::json::object());
    // These fields describe the text or an unfinished state, so old values must not survive beside
    // the new transcript.
    for (const char* made :
         {"utterances", "names", "speakers", "app_md", "in_progress", "duration_sec", "model", "language", "error"})
        kept.erase(made);
    // Written in every case, so an earlier value in the entry is replaced by false when either
    // flag is set.
    kept["interrupted"] = !call.closed_at_session_end && !call.finish_cut;
    if (call.closed_at_session_end) kept[history::kClosedAtExit] = true;
    return kept;
}

}  // namespace

void join_salvaged_call(lib::App& app, const recovery::SalvagedCall& call, bool first_run) {
    tell_how_it_ended(app, call);
    // The negated comparison also turns away a NaN length, which a plain "less than" would let
    // through.
    if (first_run || !(call.survived >= kTranscribedLength)) return;
    calls::set_last_recording(call.file, call.app_name, call.exe, call.clip);
    auto recorded = recognised_phrases(call);
    if (!recorded) {
        jobs::enqueue_job(app, call.file, std::string("transcribe"),
                          call.is_call ? "оборванный созвон" : "оборванная запись экрана");
        return;
    }
    calls::check_other_side_silent(recorded->phrases, recorded->voices, call.is_call);
    const calls::CallTranscript transcript{call.file,         call.app_name,    call.exe,          call.survived,
                                           recorded->phrases, recorded->voices, kept_fields(call), call.is_call};
    // A failed save is only logged; no transcription job is queued in its place.
    if (auto saved = calls::save_call_transcript(app, transcript); !saved)
        logs::error(std::string(calls::log_prefix(call.is_call)) + "история не сохранилась: " + saved.error());
}

void recover_unfinished_recordings(lib::App& app, std::vector<nlohmann::json> in_progress,
                                   std::vector<nlohmann::json> video_pending) {
    const auto salvaged = recovery::recover_recordings(app, std::move(in_progress), std::move(video_pending));
    const bool first_run = onboarding::is_first_run(config::load());
    for (const auto& call : salvaged) join_salvaged_call(app, call, first_run);
}

}  // namespace app
