/*
 * Connects the job code to the engines, compression, history, file and service functions through
 * one replaceable set of callables. default_job_steps fills the set, and a single process-wide set
 * is kept behind steps_lock. job_steps hands out a copy, so steps run without that lock and a
 * later replacement does not touch a copy already taken. Most steps only forward; the others adapt
 * types, narrow durations to float or turn errors into the job's own result types.
 */
#include "jobs/job_steps.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "jobs/components_ready.h"
#include "jobs/compress_video.h"
#include "jobs/job_events.h"
#include "jobs/loaded_engines.h"
#include "jobs/voice_prints.h"
#include "compress/journal.h"
#include "ffmpeg/decode.h"
#include "ffmpeg/probe.h"
#include "lib/app.h"
#include "models/catalog.h"
#include "pipeline/device.h"
#include "pipeline/transcribe.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "sinks/markdown_copies.h"
#include "sinks/notion.h"
#include "sinks/webhook.h"
#include "sounds/sounds.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"
#include "transcript/markdown.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// A local static is created on first use, so the lock is ready even for a caller that runs during
// static initialization.
std::mutex& steps_lock() {
    static std::mutex m;
    return m;
}

// Call only with steps_lock held; the reference is to the shared set itself. The first call builds
// the defaults under that lock, so default_job_steps must not call job_steps or set_job_steps
// while filling them: the mutex is not recursive. The lambdas may, since they run later.
JobSteps& current() {
    static JobSteps steps = default_job_steps();
    return steps;
}

}  // namespace

JobSteps job_steps() {
    std::lock_guard lock(steps_lock());
    return current();
}

void set_job_steps(JobSteps steps) {
    std::lock_guard lock(steps_lock());
    current() = std::move(steps);
}

// saved_ is initialized before the body runs, so it holds the set that was in force before. The
// replacement is seen by every thread, not just this one, and nested scopes must end in reverse
// order to restore the right set.
ScopedJobSteps::ScopedJobSteps(JobSteps steps) : saved_(job_steps()) { set_job_steps(std::move(steps)); }

ScopedJobSteps::~ScopedJobSteps() { set_job_steps(std::move(saved_)); }

JobSteps default_job_steps() {
    JobSteps s;
    s.components_ready = [](models::ComponentSet set) { return components_ready(set); };
    s.ensure_components = [](models::ComponentSet set) { return models::ensure_components(set); };

    // Wraps what choose_device returns. The shared pointer lets the same pipeline state serve
    // later transcribe calls until unload_engines gets it.
    s.load_engines = [](const config::Config& settings) -> pipeline::Result<std::shared_ptr<LoadedEngines>> {
        auto chosen = pipeline::choose_device(settings);
        if (!chosen) return lib::fail(chosen.error());
        auto loaded = std::make_shared<LoadedEngines>();
        loaded->pipeline = std::move(*chosen);
        return loaded;
    };
    s.unload_engines = [](std::shared_ptr<LoadedEngines> loaded) {
        // A null pointer is accepted and does nothing. Other owners keep their LoadedEngines
        // object, but its pipeline has been unloaded.
        if (loaded) pipeline::unload_engines(loaded->pipeline);
    };
    // `cancel` is dereferenced for the pipeline, so it must not be null. Progress reaches the
    // pages through job_reporter, under the job's key.
    s.transcribe = [](LoadedEngines& loaded, const fs::path& path, bool diarize,
                      const std::optional<std::string>& model, const Flag& cancel,
                      const std::string& key) -> pipeline::Result<Transcript> {
        pipeline::TranscribeServices services;
        services.decode = [](const std::string& media, const std::atomic<bool>& stop) {
            return ffmpeg::decode_pcm16k(media, stop);
        };
        services.model_installed = [](const std::string& id) { return models::is_asr_model_installed(id); };
        // Set only when a model was given. The lambda keeps its own copy of the id and does not
        // depend on the caller's string.
        if (model) services.asr_model = [id = *model] { return id; };
        auto outcome = pipeline::transcribe_with(services, loaded.pipeline, path.string(), diarize, *cancel,
                                                 job_reporter(key));
        if (!outcome) return lib::fail(outcome.error());
        Transcript t;
        // `me` is set only when the outcome names a microphone speaker; otherwise it keeps its
        // initial value.
        if (outcome->mic_speaker) t.me = static_cast<std::uint32_t>(*outcome->mic_speaker);
        t.utterances = std::move(outcome->utterances);
        t.duration_sec = outcome->duration_sec;
        // The voices become the centroids that done_payload counts: two voices give "speakers": 2.
        t.centroids = std::move(outcome->voices);
        for (auto& w : outcome->words) t.words.push_back(Word{std::move(w.text), w.start, w.end});
        return t;
    };

    s.compress_video = [](const config::Config& settings, const fs::path& source, const std::string& key, bool wanted,
                          std::uint32_t height, const Flag& cancel) -> pipeline::Result<std::optional<CompressedCopy>> {
        auto done = jobs::compress_video(lib::app(), settings, source, key, wanted, height, cancel);
        if (!done) return lib::fail(done.error());
        // Three outcomes are kept apart: an error, success without a copy, and a copy with its
        // path and label. The empty optional must not be turned into an error.
        if (!*done) return std::optional<CompressedCopy>{};
        return std::optional<CompressedCopy>{CompressedCopy{(*done)->path, (*done)->label}};
    };
    s.compress_result_fields = [](nlohmann::json& fields, const fs::path& source, const std::string& encoder,
                                  double duration, double elapsed) {
        jobs::compress_result_fields(fields, source, encoder, duration, elapsed);
    };
    s.journal_remove = [](const fs::path& source) { compress::journal_remove_aside(source); };
    s.probe_duration = [](const fs::path& path) { return ffmpeg::probe_duration(path); };

    s.upsert_entry = [](const nlohmann::json& record) { return history::upsert_entry(record); };
    s.words_path = [](const std::string& key) { return history::words_path(key); };
    s.move_to_recycle_bin = [](const fs::path& path) { return history::move_to_recycle_bin(path.native()); };
    s.record_compression = [](const std::string& key, const nlohmann::json& fields) {
        return history::record_compression(key, fields);
    };
    s.save_voice_prints = [](const std::string& key, const std::vector<Embedding>& voices) {
        jobs::save_voice_prints(key, voices);
    };

    s.render_file_name = [](const fs::path& source, const std::string& naming) {
        return sinks::render_file_name(source.native(), naming);
    };
    s.write_markdown = [](const fs::path& folder, const std::string& name, const fs::path& source, const Lines& lines,
                          const Names& names, double duration) -> lib::Result<fs::path> {
        auto written =
                sinks::write_new_markdown(folder, name, source.native(), lines, names, static_cast<float>(duration));
        // The raw write error is wrapped with the folder, so save_in_folder and save_near_source
        // can pass it on unchanged.
        if (!written) return lib::fail(storage::write_failure("расшифровку", folder, written.error()));
        return *written;
    };
    s.save_app_md = [](const fs::path& source, const Lines& lines, const Names& names, double duration,
                       const std::string& naming) {
        return sinks::save_app_md(source, lines, names, duration, naming);
    };
    s.save_kb_copy = [](const fs::path& folder, const std::string& title, const Lines& lines, const Names& names,
                        double duration) { return sinks::save_kb_copy(folder, title, lines, names, duration); };

    s.notion_token = [](const config::Config& settings) { return sinks::notion_token(settings); };
    s.notion_export = [](const std::string& token, const std::string& parent, const std::string& title,
                         const Lines& lines, const Names& names, double duration) {
        return sinks::notion_export(token, parent, title, lines, names, static_cast<float>(duration));
    };
    s.webhook_post = [](const std::string& url, const std::string& title, const fs::path& source, const Lines& lines,
                        const Names& names, double duration) -> lib::Result<int> {
        auto status = sinks::webhook_post(url, title, source, lines, names, static_cast<float>(duration));
        if (!status) return lib::fail(status.error());
        // Narrowed to int, the type run_sinks prints as the webhook's status.
        return static_cast<int>(*status);
    };

    s.play_done_cue = [] { sounds::play(sounds::Cue::Done); };
    return s;
}

}  // namespace jobs
