/*
 * Gives the cached words of a finished transcript to newly separated speakers. rediarize_job
 * frames the run: it announces it, pauses compression, and turns a returned error or an exception
 * into one job:error. resplit does the work in between: engines settled under the lock, audio
 * decoded without it, speakers separated under it again, then words and turns joined into
 * utterances. The history entry is rewritten before the voice prints are saved and job:done is
 * sent, so a failed write reports no success.
 */
#include "jobs/rediarize_job.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "jobs/job_errors.h"
#include "jobs/job_events.h"
#include "jobs/job_records.h"
#include "jobs/job_result.h"
#include "jobs/job_steps.h"
#include "jobs/loaded_engines.h"
#include "jobs/run_job.h"
#include "jobs/speaker_order.h"
#include "jobs/voice_prints.h"
#include "compress/foreground_pause.h"
#include "config/config.h"
#include "diar/diarize.h"
#include "diar/mic_side_spans.h"
#include "events/events.h"
#include "ffmpeg/decode.h"
#include "history/updates.h"
#include "lib/panic.h"
#include "pipeline/assembly.h"

namespace jobs {
namespace {

// The job:start and job:error sends stand outside the try of rediarize_job, where an exception
// would escape the job. The job:done send comes after the history is rewritten, so a throw there
// would report a saved split as failed.
void emit_safely(const std::string& name, const nlohmann::json& payload) {
    try {
        events::emit(name, payload);
    } catch (...) {
        // The pages miss one event; the job goes on.
    }
}

// Settles the engines for the run; the engines lock is only tried, so a file
// job that holds them makes this job give up at once instead of queuing.
pipeline::Status settle_engines(AppState& state) {
    std::unique_lock lock(state.engines_lock, std::try_to_lock);
    if (!lock.owns_lock()) return lib::fail(busy_error());
    const JobSteps steps = job_steps();
    // The exchange clears the mark even when no engines are loaded; the load below reads the
    // current settings anyway.
    if (state.engines_stale.exchange(false) && state.engines) {
        auto stale = std::move(state.engines);
        // Emptied before the unload, so that an unload that throws leaves no moved-from engines in
        // the shared state.
        state.engines.reset();
        steps.unload_engines(std::move(stale));
    }
    if (!state.engines) {
        auto loaded = steps.load_engines(config::load());
        if (!loaded) return lib::fail(loaded.error());
        state.engines = std::move(*loaded);
    }
    return {};
}

// Steps after the one-time pause of compression; the caller reports failures.
pipeline::Status resplit(AppState& state, const RediarizeRequest& request) {
    if (auto settled = settle_engines(state); !settled) return settled;

    // Nothing raises it: a re-split is not reachable by cancel_job.
    const std::atomic<bool> never{false};
    // Decoded with the engines lock free, so a file job can start meanwhile instead of waiting for
    // this file to be read.
    auto samples = ffmpeg::decode_pcm16k(request.path, never);
    if (!samples) return lib::fail(samples.error());

    Transcript result;
    std::vector<diar::Segment> turns;
    {
        std::unique_lock lock(state.engines_lock, std::try_to_lock);
        // The lock was let go during decoding, so both its owner and the engines may have changed
        // since they were settled. Both are checked again before the pipeline is touched.
        if (!lock.owns_lock()) return lib::fail(busy_error());
        if (!state.engines) return lib::fail(kPipelineGone);
        auto& loaded = state.engines->pipeline;
        const config::Config settings = config::load();
        auto spans = callvoices::mic_side_spans(request.path);
        auto diariser = diar::load_models(loaded.diariser, loaded.on_gpu);
        if (!diariser) return lib::fail(diariser.error());
        diar::Diarizer& d = **diariser;
        // Count, microphone spans and threshold are all set before diarize runs, since it takes
        // them from the params and not as arguments.
        d.params.num_speakers = request.speakers;
        d.params.mic_spans = std::move(spans);
        d.params.threshold = static_cast<float>(config::get_f64(settings, "diarization.fast_threshold", 0.3));
        auto split = diar::diarize(d, *samples, never, [](float) {});
        if (!split) return lib::fail(split.error().message);
        // The results are moved out of the block, so the lock ends here and the joining and the
        // history write do not hold up a file job.
        turns = std::move(split->segments);
        result.centroids = std::move(split->centroids);
        if (split->me) result.me = static_cast<std::uint32_t>(*split->me);
    }

    // rediarize saw the words before the thread started, but the cache may have dropped them
    // during decoding and separation. The job then fails with the history entry untouched.
    const auto cached = state.words_cache.get(request.key);
    if (!cached) return lib::fail(kWordsGone);
    std::vector<asr::Word> words;
    words.reserve(cached->words.size());
    for (const auto& w : cached->words) words.push_back({w.text, w.start, w.end});
    result.duration_sec = cached->duration_sec;

    const auto pauses = pipeline::find_pauses(*samples);
    result.utterances = pipeline::assemble_utterances(words, turns, pauses);
    // Must come before the naming: name_speakers builds each name from the position of its
    // centroid, and the cache, history and voice prints below take that same order.
    number_speakers_by_appearance(result);
    const Names names = name_speakers(state, result);

    state.cache_record_entry(request.key, result.centroids);
    // A count left to the diarisation is stored as 0; a request for 3 speakers is stored as 3.
    const auto count = static_cast<std::int64_t>(request.speakers.value_or(0));
    if (auto updated = history::update_entry_utterances(request.key, std::nullopt, result.utterances, names, count);
        !updated)
        return lib::fail(updated.error());

    save_voice_prints(request.key, result.centroids);
    nlohmann::json payload = done_payload(result);
    payload["key"] = request.key;
    payload["file"] = job_key(request.path);
    payload["names"] = names;
    emit_safely("job:done", payload);
    return {};
}

}  // namespace

void rediarize_job(AppState& state, const RediarizeRequest& request) {
    emit_safely("job:start", {{"key", request.key}, {"name", job_name(request.path)}});
    report_progress(request.key, pipeline::StageEvent{"speakers", 0.0f});

    // The answer is kept and handed back to resume_after_recording, which is reached on success,
    // on an error and after an exception alike.
    const bool paused = compress::pause_for_recording();
    if (paused) emit_job_log(request.key, kCompressionPausedNote);

    // Collected here and sent only after compression has been resumed, so both kinds of failure
    // share one road out.
    std::optional<pipeline::Error> failure;
    try {
        if (auto done = resplit(state, request); !done) failure = done.error();
    } catch (...) {
        // Unwinding released the locks; the next job finds them free.
        lib::report_exception(std::current_exception());
        failure = job_crash_error(std::current_exception());
    }
    compress::resume_after_recording(paused);
    if (failure) emit_safely("job:error", {{"key", request.key}, {"message", failure->text()}});
}

}  // namespace jobs
