#include "calls/recording_thread.h"

#include <cmath>
#include <limits>

#include "calls/capture_session.h"
#include "calls/far_side.h"
#include "calls/recent_recordings.h"
#include "calls/recording_names.h"
#include "calls/transcript_save.h"
#include "events/events.h"
#include "history/deletion.h"
#include "history/recordings.h"
#include "jobs/enqueue.h"
#include "lib/app_hooks.h"
#include "logs/log.h"
#include "video_edit/work_files.h"

namespace calls {
namespace {

std::string one_decimal(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
    return text;
}

void remove_work_tracks(const std::filesystem::path& path) {
    std::error_code ec;
    for (const char* track : {"mic", "sys"}) std::filesystem::remove(track_wav_path(path, track), ec);
}

void discard(const RecordingJob& job, float duration) {
    logs::info("созвон: слишком короткая запись (" + one_decimal(duration) + "с) — выброшена");
    std::error_code ec;
    std::filesystem::remove(job.path, ec);
    std::filesystem::remove(video_edit::cursor_log_path(job.path), ec);
    remove_work_tracks(job.path);
    const std::string key = job.path.string();
    (void)history::delete_entry(key, std::nullopt, false);
    events::emit("history:removed", {{"key", key}});
}

void fail(const RecordingJob& job, const std::string& error) {
    logs::error("созвон: запись сорвалась: " + error);
    history::mark_interrupted_call(*job.app, job.path);
    events::emit("call:error", {{"message", error}});
}

// The call is saved from what the capture has; with `kept_tracks` the entry
// stays in progress, so the next start remixes the recording from its tracks.
bool save(const RecordingJob& job, CaptureOutcome& outcome, bool kept_tracks) {
    check_other_side_silent(outcome.phrases, outcome.voices);
    logs::info("созвон: записано " + std::to_string(static_cast<long long>(std::lround(outcome.duration))) +
               "с, реплик " + std::to_string(outcome.phrases.size()) + ", голосов посчитано " +
               std::to_string(outcome.voices.size()));
    set_last_recording(job.path, job.app_name, job.exe, std::nullopt);
    write_voice_record(job.path, outcome.duration, outcome.phrases, outcome.voices);
    CallTranscript call{job.path,
                        job.app_name,
                        job.exe,
                        outcome.duration,
                        outcome.phrases,
                        outcome.voices,
                        kept_tracks ? nlohmann::json{{"in_progress", true}} : nlohmann::json(nullptr)};
    auto saved = save_call_transcript(*job.app, call);
    if (saved) {
        // The recording file now holds both tracks.
        if (!kept_tracks) remove_work_tracks(job.path);
        events::emit("call:text_saved", {{"app", job.app_name}, {"video", false}});
        return true;
    }
    logs::error("созвон: история не сохранилась: " + saved.error());
    history::mark_interrupted_call(*job.app, job.path);
    events::emit("call:error", {{"message", saved.error()}});
    return false;
}

// What live recognition lost is recognised again from the finished file.
void queue_lost_phrases(const RecordingJob& job, std::size_t lost) {
    logs::warn("созвон: не распознано фраз: " + std::to_string(lost) + " — ставлю запись на расшифровку");
    jobs::enqueue_job(*job.app, job.path, std::string("transcribe"), "созвон с потерянными фразами");
}

void publish(const RecordingJob& job, const CaptureOutcome& outcome) {
    {
        std::lock_guard lock(job.calls->active_lock);
        if (job.calls->active && !same_recording(job.calls->active->path, job.path)) {
            logs::info("созвон: итог на плашку не вывожу — уже идёт новая запись");
            return;
        }
    }
    SavedCallNotice notice{job.app_name,
                           std::chrono::steady_clock::now(),
                           whole_minutes(outcome.duration),
                           outcome.phrases.size(),
                           job.config.is_call,
                           SavedCallNotice::Video::None};
    job.calls->set_current(notice);
    events::emit("call:saved", {{"app", job.app_name},
                                {"minutes", notice.minutes},
                                {"lines", notice.lines},
                                {"video", nullptr},
                                {"call", notice.call}});
}

void end(RecordingJob& job) {
    job.start_gate->wait();
    bool ours = false;
    {
        std::lock_guard lock(job.calls->active_lock);
        if (job.calls->active && same_recording(job.calls->active->path, job.path)) {
            job.calls->active.reset();
            ours = true;
        }
    }
    if (ours) lib::app_hooks().show_recording_in_tray(*job.app, std::nullopt, false);
    events::emit("call:finished", nlohmann::json::object());
    job.finished_flag->store(true);
}

}  // namespace

float minimum_length(bool is_call, bool has_video) { return has_video && !is_call ? 1.0f : 3.0f; }

std::uint64_t whole_minutes(float seconds) {
    if (!(seconds > 0.0f)) return 0;
    const double minutes = std::round(static_cast<double>(seconds) / 60.0);
    if (minutes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(minutes);
}

void recording_thread_main(RecordingJob job) {
    auto outcome = capture_loop(job);
    job.mic.stop();
    if (outcome.error && !outcome.tracks_kept) {
        fail(job, *outcome.error);
    } else if (outcome.error) {
        logs::error("созвон: запись сорвалась: " + *outcome.error);
        events::emit("call:error", {{"message", *outcome.error}});
        (void)save(job, outcome, true);
    } else if (!(outcome.duration >= minimum_length(job.config.is_call, false))) {
        discard(job, outcome.duration);
    } else if (save(job, outcome, false)) {
        publish(job, outcome);
        if (outcome.lost_phrases > 0) queue_lost_phrases(job, outcome.lost_phrases);
    }
    end(job);
}

}  // namespace calls
