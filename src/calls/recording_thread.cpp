/*
 * Runs a recording from capture to its final state in the history. recording_thread_main captures,
 * stops the microphone and picks one ending by the outcome: leave the work to the next start,
 * report a failure, discard a recording that is too short, or save it. Saving writes the
 * transcript first and assembles the video afterwards, so the text is available while the video is
 * still being made. The history entry is found by the recording's path throughout. Every ending
 * then lets go of the work files' lock and passes through end(), which clears the active slot if
 * it still holds this recording.
 */
#include "calls/recording_thread.h"

#include <cmath>
#include <limits>

#include "calls/call_window.h"
#include "calls/capture_session.h"
#include "calls/entry_update.h"
#include "calls/far_side.h"
#include "calls/indicators.h"
#include "calls/mix_segments.h"
#include "calls/recent_recordings.h"
#include "calls/recording_names.h"
#include "calls/transcript_save.h"
#include "events/events.h"
#include "history/recordings.h"
#include "jobs/enqueue.h"
#include "logs/log.h"
#include "screenrec/work_files.h"
#include "store/call_voices.h"
#include "video_edit/work_files.h"

namespace calls {
namespace {

std::string one_decimal(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
    return text;
}

// Removes what the recording left on disk and then its history entry. The entry goes last, so a
// discard cut off halfway still has an entry naming the recording.
void discard(const RecordingJob& job, const CaptureOutcome& outcome, float duration) {
    logs::info(std::string(log_prefix(job.config.is_call)) + "слишком короткая запись (" + one_decimal(duration) +
               "с) — выброшена");
    // The error code keeps remove from throwing; a file that was never made is no error, and other
    // failures are passed over.
    std::error_code ec;
    if (outcome.video) {
        for (const auto& file : video_part_files(*outcome.video)) screenrec::remove_segment_quietly(file);
    }
    std::filesystem::remove(job.path, ec);
    std::filesystem::remove(video_edit::cursor_log_path(job.path), ec);
    // The phrases the capture kept as it went.
    std::filesystem::remove(callvoices::record_path(job.path), ec);
    remove_work_tracks(job.path);
    remove_entry(job.path.string());
}

// For a capture that failed without keeping its tracks: the entry is marked interrupted and no
// transcript is saved.
void fail(const RecordingJob& job, const std::string& error) {
    logs::error(std::string(log_prefix(job.config.is_call)) + "запись сорвалась: " + error);
    history::mark_interrupted_call(*job.app, job.path);
    events::emit("call:error", {{"message", error}});
}

// The call is saved from what the capture has; with `kept_tracks` the entry
// stays in progress, so the next start remixes the recording from its tracks.
// What the entry says while the finished video is being assembled.
nlohmann::json pending_video(const RecordingJob& job, const RecordingManifest& video) {
    return {{"video_pending", true},
            {"video_planned", video.output_path.string()},
            {"video_mode", target_name(job.config.target.kind)},
            {"video_separate", video.separate_tracks}};
}

nlohmann::json chain_report(const FinishBlock& block) {
    // An absent time is written as null, so the key is present either way.
    return {{"failed_at_ms", block.failed_at_ms ? nlohmann::json(*block.failed_at_ms) : nlohmann::json(nullptr)},
            {"reason", block.reason},
            {"id", block.id},
            {"chain", block.chain}};
}

// Mixes and joins the video; attaches the outcome to the entry when the
// transcript was saved. True when the video was made.
bool finish_video(const RecordingJob& job, RecordingManifest video, bool saved) {
    // These values are copied out first because the manifest is moved into mix_segments below and
    // must not be read after that.
    const std::string mode = target_name(job.config.target.kind);
    const auto end_ms = video.audio_end_ms;
    const auto block = video.finish_block;
    const bool one_file = video.one_file;
    const std::string key = job.path.string();
    // The callback gets the path the video really takes, which may differ from the planned one.
    // The entry is corrected only if it still has a planned path, so the key is never added to an
    // entry without one.
    auto mixed = mix_segments(std::move(video), [&key](const std::filesystem::path& final_path) {
        update_entry(key, [&](nlohmann::json& entry) {
            if (entry.contains("video_planned")) entry["video_planned"] = final_path.string();
        });
    });
    nlohmann::json result;
    if (mixed) {
        logs::info("запись экрана: ролик собран (" + std::to_string(end_ms) + " мс)");
        result = {{"video", mixed->string()}, {"video_mode", mode}};
        // The microphone report and the one-file mark go only with a finished video; a failed one
        // carries just its error and mode.
        if (block) result["mic_live"] = chain_report(*block);
        if (one_file) result["video_one_file"] = true;
    } else {
        logs::error("запись экрана: ролик не собрался: " + mixed.error());
        result = {{"video_error", mixed.error()}, {"video_mode", mode}};
    }
    // Without a saved transcript the result is not attached, but the video is still made and the
    // return value still tells whether that worked.
    if (saved) history::attach_screen_video(*job.app, job.path.string(), result);
    return static_cast<bool>(mixed);
}

// Stores the call's text and voices and returns whether the history took them. The caller passes
// that answer to finish_video and publishes the result only when it is true. The video manifest is
// only read here, since finish_video needs it afterwards.
bool save(const RecordingJob& job, CaptureOutcome& outcome, bool kept_tracks) {
    // This runs before the counts are logged and the lists are written, so all of them use the
    // phrases and voices as this check leaves them.
    check_other_side_silent(outcome.phrases, outcome.voices, job.config.is_call);
    logs::info(std::string(log_prefix(job.config.is_call)) + "записано " +
               std::to_string(static_cast<long long>(std::lround(outcome.duration))) + "с, реплик " +
               std::to_string(outcome.phrases.size()) + ", голосов посчитано " + std::to_string(outcome.voices.size()));
    // Remembered before the transcript is saved, so a later transcription of the same file can be
    // labelled as a call even if that save fails.
    set_last_recording(job.path, job.app_name, job.exe, std::nullopt);
    write_voice_record(job.path, outcome.duration, outcome.phrases, outcome.voices);
    nlohmann::json extra = outcome.video ? pending_video(job, *outcome.video) : nlohmann::json::object();
    // This mark leaves the entry for the next start to pick up, which is why the tracks are kept
    // below in the same case.
    if (kept_tracks) extra["in_progress"] = true;
    CallTranscript call{job.path,        job.app_name,   job.exe,          outcome.duration,
                        outcome.phrases, outcome.voices, std::move(extra), job.config.is_call};
    auto saved = save_call_transcript(*job.app, call);
    if (saved) {
        // The recording file now holds both tracks.
        if (!kept_tracks) remove_work_tracks(job.path);
        events::emit("call:text_saved",
                     {{"app", job.app_name}, {"call", job.config.is_call}, {"video", outcome.video.has_value()}});
        // While the video is put together the pill offers the text with a button.
        if (outcome.video) update_call_window(*job.app, CallWindowLayout::Card);
        return true;
    }
    // The work tracks are not removed on this path, so a failed save does not cost the separate
    // sides of the call.
    logs::error(std::string(log_prefix(job.config.is_call)) + "история не сохранилась: " + saved.error());
    history::mark_interrupted_call(*job.app, job.path);
    events::emit("call:error", {{"message", saved.error()}});
    return false;
}

// The program is ending: the entry stays in progress, so the next start
// mixes the tracks, assembles the video and transcribes the call; what live
// recognition heard is kept for it.
void leave_for_next_start(const RecordingJob& job, const CaptureOutcome& outcome) {
    // No transcript is saved and no video is assembled here, so the tracks and video segments stay
    // as they are for the next start.
    write_voice_record(job.path, outcome.duration, outcome.phrases, outcome.voices);
    logs::info(std::string(log_prefix(job.config.is_call)) + "запись закрыта на выходе (" +
               std::to_string(static_cast<long long>(std::lround(outcome.duration))) +
               "с) — сведёт следующий запуск: " + job.path.string());
}

// What live recognition lost is recognised again from the finished file.
void queue_lost_phrases(const RecordingJob& job, std::size_t lost) {
    // Called only after a successful save and after the video step, so the job is queued for a
    // recording that already has its entry.
    logs::warn(std::string(log_prefix(job.config.is_call)) + "не распознано фраз: " + std::to_string(lost) +
               " — ставлю запись на расшифровку");
    jobs::enqueue_job(*job.app, job.path, std::string("transcribe"),
                      recording_word(job.config.is_call) + " с потерянными фразами");
}

// The picture a video recording's segments hold, in milliseconds.
std::int64_t picture_ms(const RecordingManifest& video) {
    // A segment without a known picture length adds nothing: lengths of 4000, none and 2500 ms
    // give 6500.
    std::int64_t total = 0;
    for (const auto& segment : video.segments) total += segment.video_ms.value_or(0);
    return total;
}

// Shows the result of a saved recording, unless another one is already running, whose state on the
// pill must not be replaced. A slot that is empty or still holds this recording lets the notice
// through.
void publish(const RecordingJob& job, const CaptureOutcome& outcome, SavedCallNotice::Video video,
             std::optional<std::int64_t> picture) {
    {
        // The lock covers only this check; the notice, the event and the window update run without
        // it.
        std::lock_guard lock(job.calls->active_lock);
        if (job.calls->active && !same_recording(job.calls->active->path, job.path)) {
            logs::info(std::string(log_prefix(job.config.is_call)) +
                       "итог на плашку не вывожу — уже идёт новая запись");
            return;
        }
    }
    // The picture counts as short when it lacks more than a second of the sound. With 60 s of
    // sound and 58500 ms of picture the gap is 1500 ms, so it is short and shown as 59 s; a gap of
    // exactly 1000 ms is not. Without a picture length the seconds stay empty and the flag is
    // false.
    SavedCallNotice notice{
            job.app_name,
            std::chrono::steady_clock::now(),
            whole_minutes(outcome.duration),
            outcome.phrases.size(),
            job.config.is_call,
            video,
            whole_seconds(outcome.duration),
            picture ? std::optional(whole_seconds(static_cast<float>(*picture) / 1000.0f)) : std::nullopt,
            picture && static_cast<double>(outcome.duration) * 1000.0 - static_cast<double>(*picture) > 1000.0};
    // The notice is stored before the event and the card go out, so whoever reacts to them finds
    // it in place.
    job.calls->set_current(notice);
    events::emit("call:saved", {{"app", job.app_name},
                                {"minutes", notice.minutes},
                                {"seconds", notice.seconds},
                                {"lines", notice.lines},
                                {"video", video == SavedCallNotice::Video::None
                                                  ? nlohmann::json(nullptr)
                                                  : nlohmann::json(video == SavedCallNotice::Video::Made)},
                                {"call", notice.call},
                                {"picture_seconds", notice.picture_seconds ? nlohmann::json(*notice.picture_seconds)
                                                                           : nlohmann::json(nullptr)},
                                {"picture_short", notice.picture_short}});
    update_call_window(*job.app, CallWindowLayout::Card);
}

// The last step of every ending. It waits for the start's decision first: a capture that ends at
// once could otherwise check the slot before the start has settled it.
void end(RecordingJob& job) {
    job.start_gate->wait();
    bool ours = false;
    {
        std::lock_guard lock(job.calls->active_lock);
        // A stop has already emptied the slot, and a newer recording may have filled it since.
        // Only this recording's own slot is cleared, so the newer one keeps running with its
        // indicators.
        if (job.calls->active && same_recording(job.calls->active->path, job.path)) {
            job.calls->active.reset();
            ours = true;
        }
    }
    if (ours) take_down_indicators(*job.app);
    events::emit("call:finished", nlohmann::json::object());
    // Set last, so whoever sees the flag knows that the slot and the indicators have been dealt
    // with.
    job.finished_flag->store(true);
}

}  // namespace

// A call needs 3 s even with a picture; only a picture recording that is not a call may be as
// short as 1 s.
float minimum_length(bool is_call, bool has_video) { return has_video && !is_call ? 1.0f : 3.0f; }

// A call with 2 s of sound and a video running to 4000 ms counts as 4 s and passes the 3 s
// minimum.
float kept_length(const CaptureOutcome& outcome) {
    if (!outcome.video) return outcome.duration;
    // A video call may hold far more picture than sound: the longer one counts.
    return std::max(outcome.duration, static_cast<float>(outcome.video->audio_end_ms) / 1000.0f);
}

static std::uint64_t rounded_count(double value) {
    // Written as a negated comparison so that NaN gives 0 as well, along with zero and negative
    // values.
    if (!(value > 0.0)) return 0;
    const double rounded = std::round(value);
    // Converting a double beyond the integer's range is undefined, so such values stop at the
    // maximum. The limit itself becomes 2 to the power 64 as a double, already one too many, hence
    // the "or equal".
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// Rounded to the nearest minute, halves up: 20 s gives 0, 89 s gives 1 and 90 s gives 2.
std::uint64_t whole_minutes(float seconds) { return rounded_count(static_cast<double>(seconds) / 60.0); }

std::uint64_t whole_seconds(float seconds) { return rounded_count(seconds); }

// The thread owns its job by value, so the paths, flags and file lock in it live until this
// function returns.
void recording_thread_main(RecordingJob job) {
    auto outcome = capture_loop(job);
    // Stopped before any ending is chosen, so the microphone is released on failures and discards
    // too.
    job.mic.stop();
    const bool has_video = outcome.video.has_value();
    const float length = kept_length(outcome);
    // Closing on exit is looked at before errors, so a recording that is long enough goes to the
    // next start even if its capture also failed. One that is too short falls through to the
    // branches below.
    if (outcome.left_for_next_start && length >= minimum_length(job.config.is_call, has_video)) {
        leave_for_next_start(job, outcome);
    } else if (outcome.error && !outcome.tracks_kept) {
        fail(job, *outcome.error);
        // The picture may still be usable although the sound failed, so the video is assembled,
        // but it is not attached to the entry.
        if (has_video) (void)finish_video(job, std::move(*outcome.video), false);
    } else if (outcome.error) {
        logs::error(std::string(log_prefix(job.config.is_call)) + "запись сорвалась: " + *outcome.error);
        events::emit("call:error", {{"message", *outcome.error}});
        // The tracks survived the error, so what was heard is saved now while the entry stays in
        // progress. No saved notice is published, because the recording is not finished yet.
        const bool saved = save(job, outcome, true);
        if (has_video) (void)finish_video(job, std::move(*outcome.video), saved);
    } else if (!(length >= minimum_length(job.config.is_call, has_video))) {
        // The negated test above also sends a length that is NaN here.
        discard(job, outcome, length);
    } else {
        const bool saved = save(job, outcome, false);
        // A recording meant to have a picture that filmed none (stopped before
        // its first frame) says its video is missing, not that all went well.
        auto video = job.config.video ? SavedCallNotice::Video::Failed : SavedCallNotice::Video::None;
        // The picture length must be read before the manifest is moved into finish_video on the
        // next step.
        const auto picture = has_video ? std::optional(picture_ms(*outcome.video)) : std::nullopt;
        if (has_video)
            video = finish_video(job, std::move(*outcome.video), saved) ? SavedCallNotice::Video::Made
                                                                        : SavedCallNotice::Video::Failed;
        // Published after the video step, so the notice can say whether the video was made. If the
        // history save failed, save() has already reported the error and no success is shown.
        if (saved) publish(job, outcome, video, picture);
        if (saved && outcome.lost_phrases > 0) queue_lost_phrases(job, outcome.lost_phrases);
    }
    // The entry says all there is to say now; what it leaves in progress is
    // the next start's to take up.
    job.files_lock.reset();
    end(job);
}

}  // namespace calls
