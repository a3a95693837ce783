/*
 * Carries one queued file from its action and settings to a finished history entry. run_job
 * settles the plan, checks what can fail early, and hands over to compress_only or transcription.
 * Both do their heavy work through the JobSteps functions, test the cancel flag between steps,
 * decide about the source file only once a result exists, and end with job:done. Errors are
 * returned to the caller, not sent as an event from here. name_speakers also serves the re-split
 * of a finished transcript.
 */
#include "jobs/run_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "lib/excerpt.h"
#include "jobs/job_errors.h"
#include "jobs/job_records.h"
#include "jobs/job_result.h"
#include "jobs/job_save.h"
#include "jobs/rerun.h"
#include "jobs/speaker_order.h"
#include "calls/recent_recordings.h"
#include "events/events.h"
#include "history/entries.h"
#include "logs/log.h"
#include "store/speakers_db.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The digits after it are the wanted height: compress_720 asks for 720.
constexpr std::string_view kCompressPrefix = "compress_";
constexpr const char* kNothingSwitchedOn =
        "обработка выключена: включите в настройках перевод в текст или сжатие видео";
// Heights outside these bounds are moved to the nearer one by settle_plan, not refused.
constexpr std::uint32_t kMinHeight = 240;
constexpr std::uint32_t kMaxHeight = 2160;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes digits with at most one leading plus: "+720" gives 720, while "", "+", "-5" and "72p" give
// nothing.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value can never wrap, however long the text: it
        // is at most 4294967295 before the next multiplication. 4294967296 is refused.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// An unreadable size becomes null, which stays distinct from a real size of 0.
nlohmann::json size_json(const fs::path& path) {
    const auto size = size_of(path);
    return size ? nlohmann::json(*size) : nlohmann::json(nullptr);
}

// The extension without its dot ("" when there is none).
std::string extension_text(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::string mode_label(const std::string& mode) {
    if (mode == "transcribe") return "только текст";
    if (mode == "both") return "текст+сжатие";
    return "только сжатие";
}

// An entry alone is not enough: compress_only writes its records with an empty utterances list,
// and those must not pass for transcribed files.
bool has_transcript(const std::string& key) {
    const auto entry = history::find_file_entry(key);
    if (!entry || !entry->is_object()) return false;
    const auto it = entry->find("utterances");
    return it != entry->end() && it->is_array() && !it->empty();
}

// The settings as this job sees them: a job's own model stands in for the
// configured one, in memory only.
config::Config job_settings(const std::optional<std::string>& model) {
    config::Config settings = config::load();
    // Changes only the copy just loaded; nothing is saved, so the next job sees the configured
    // model again.
    if (model) config::set_path(settings, "model.asr_model", *model);
    return settings;
}

void emit_stage(const std::string& key, const char* stage, double pct) {
    events::emit("job:stage", {{"key", key}, {"stage", stage}, {"pct", pct}});
}

// Settles the engines and runs the pipeline, holding the engines lock for
// the whole of it; the lock is released by unwinding when something throws.
pipeline::Result<Transcript> transcribe(AppState& state, const JobSteps& steps, const fs::path& path,
                                        const std::string& key, bool diarize, const std::optional<std::string>& model,
                                        const ActiveJob& active, const config::Config& settings) {
    // Waits for the lock, where a re-split only tries it. As it is held through recognition, a
    // re-split asked for meanwhile gives up as busy.
    std::lock_guard lock(state.engines_lock);
    if (state.engines_stale.exchange(false) && state.engines) {
        auto stale = std::move(state.engines);
        // The state is emptied before the unload, so an exception there leaves it without engines
        // and the next job loads them anew.
        state.engines.reset();
        steps.unload_engines(std::move(stale));
    }
    if (!state.engines) {
        // Told only when a load is really needed; with engines already in memory the page sees no
        // models stage.
        emit_stage(key, "models", 0.0);
        auto loaded = steps.load_engines(settings);
        if (!loaded) return lib::fail(loaded.error());
        state.engines = std::move(*loaded);
    }
    return steps.transcribe(*state.engines, path, diarize, model, active.cancel, key);
}

pipeline::Status compress_only(lib::App&, const JobSteps& steps, const config::Config& settings, const fs::path& path,
                               const std::string& key, const JobPlan& plan, const ActiveJob& active) {
    const auto started = Clock::now();
    // Three outcomes have to be told apart: an error, success without a copy, and success with
    // one.
    auto copy = steps.compress_video(settings, path, key, plan.compress, plan.height, active.cancel);
    // A failed compression says its own reason; the check of the file is
    // asked for only where the file is why nothing was done.
    if (!copy) return lib::fail(copy.error());
    // Without an action, both switches may be off; the plan then asks for neither text nor
    // compression, and this message names that cause instead of blaming the file.
    if (!*copy && !plan.compress) return lib::fail(kNothingSwitchedOn);
    if (!*copy)
        return lib::fail("сжатие не выполнено: проверьте, что выбран видеофайл и он не является готовым _compressed");
    const double compress_seconds = seconds_since(started);
    const auto& made = **copy;
    // A duration that cannot be probed is recorded as 0 and does not fail the job.
    const double duration = steps.probe_duration(path).value_or(0.0);
    // A whole record, needed when the file has no history entry yet. The empty utterances and
    // names give it the shape of a transcribed one.
    nlohmann::json record = {{"key", key},
                             {"file", job_key(path)},
                             {"duration_sec", duration},
                             {"utterances", nlohmann::json::array()},
                             {"speakers", 0},
                             {"names", nlohmann::json::array()},
                             {"compressed_bytes", size_json(made.path)},
                             {"compressed", job_key(made.path)},
                             {"compress_only", true},
                             {"created_at", unix_now()}};
    steps.compress_result_fields(record, path, made.encoder, duration, compress_seconds);
    if (active.cancel->load()) return lib::fail(pipeline::cancelled());
    // Reaching this line means a copy was made, hence the fixed true. A source that cannot be
    // moved fails the job here, whereas transcription only logs it.
    auto deleted = delete_source_after_success(steps, settings, path, key, true, active.cancel);
    if (!deleted) return lib::fail(deleted.error());
    record["source_deleted"] = *deleted;
    // Raised past the last look at the cancel flag; the steps that follow no longer take it.
    active.finished->store(true);

    // Only the compression's own fields go into an existing entry. Merging the whole record would
    // replace a transcript made earlier with the empty lists above.
    nlohmann::json fields = nlohmann::json::object();
    for (const char* name : {"compressed", "compressed_bytes", "compressed_source_bytes", "compress_tech",
                             "compress_speed", "source_deleted"})
        if (record.contains(name)) fields[name] = record[name];
    // A successful but empty answer means no entry was updated; the full record is then added
    // instead.
    auto updated = steps.record_compression(key, fields);
    if (!updated) return lib::fail(updated.error());
    nlohmann::json payload = record;
    if (*updated) {
        payload = std::move(**updated);
    } else if (auto written = steps.upsert_entry(record); !written) {
        return lib::fail(written.error());
    }
    events::emit("job:done", payload);
    return {};
}

// The order decides what survives a failure: words, voices, files and the history record are
// stored before compression begins, so a compression that fails costs only the copy. Renumbering
// comes before everything that stores or names speakers.
pipeline::Status transcription(AppState& state, const JobSteps& steps, const fs::path& path, const std::string& key,
                               std::optional<std::uint64_t> batch, const std::optional<std::string>& model,
                               const JobPlan& plan, const ActiveJob& active, Clock::time_point began,
                               const config::Config& start_settings) {
    auto outcome = transcribe(state, steps, path, key, plan.diarize, model, active, start_settings);
    if (!outcome) return lib::fail(outcome.error());
    if (active.cancel->load()) return lib::fail(pipeline::cancelled());
    number_speakers_by_appearance(*outcome);
    const Transcript& result = *outcome;
    // Read again after recognition, which can take long, so output and compression settings
    // changed meanwhile apply. The job's own model is put in once more, since the load brings back
    // the configured one.
    const config::Config settings = job_settings(model);

    // These words are what rediarize later needs under the same key; an empty list would be of no
    // use to it.
    if (!result.words.empty()) {
        save_words_file(steps, key, result.words, result.duration_sec);
        state.words_cache.put(key, WordsEntry{result.words, result.duration_sec});
    }
    state.speaker_cache.put(key, result.centroids);

    Names names = name_speakers(state, result);
    // Runs after the general naming, because it replaces only a name that is still the numbered
    // default.
    name_recovered_call_sides(names, result, key);
    // Sent before the files are written, so the page can show the text while the rest of the job
    // goes on. An empty transcript sends nothing.
    if (!result.utterances.empty())
        events::emit("job:speakers", {{"key", key},
                                      {"utterances", utterances_json(result.utterances)},
                                      {"names", names},
                                      {"duration_sec", seconds_json(result.duration_sec)}});

    auto files = write_transcript_files(steps, path, key, result, names, settings);
    if (!files) return lib::fail(files.error());
    if (active.cancel->load()) return lib::fail(pipeline::cancelled());
    run_sinks(steps, path, key, *files, result, names, settings);

    // The elapsed time saved here ends before compression; the merge at the end replaces it with
    // the full time.
    auto record = save_history_record(steps, path, key, result, names, *files, batch, seconds_since(began), settings);
    if (!record) return lib::fail(record.error());
    steps.save_voice_prints(key, result.centroids);

    const auto compress_started = Clock::now();
    auto copy = steps.compress_video(settings, path, key, plan.compress, plan.height, active.cancel);
    // A cancel also arrives as an error of the step and must end the job, so it is sorted out
    // before the lenient branch below.
    if (!copy && pipeline::is_cancelled(copy.error())) return lib::fail(copy.error());
    // A failed compression leaves the transcript done: told, and no copy.
    if (!copy) {
        events::emit("job:log", {{"key", key}, {"message", copy.error().text()}});
        // Turned into a success without a copy, because the code below dereferences the result and
        // must not do so on an error.
        copy = std::optional<CompressedCopy>{};
    }
    const double compress_seconds = seconds_since(compress_started);

    nlohmann::json fields = nlohmann::json::object();
    bool produced = false;
    // A video that should have been compressed but was not leaves produced false, even though its
    // transcript exists. With source deletion switched on, delete_source_after_success then
    // refuses and the video stays. An audio file in the same plan takes the other branch, where a
    // written text file is enough.
    if (plan.compress && is_video_extension(extension_text(path)) && !*copy) {
        fields["compressed_bytes"] = nullptr;
        fields["compressed"] = nullptr;
    } else {
        produced = copy->has_value() || files->app_md || files->copy;
        if (*copy) {
            const auto& made = **copy;
            fields["compressed_bytes"] = size_json(made.path);
            steps.compress_result_fields(fields, path, made.encoder, result.duration_sec, compress_seconds);
            fields["compressed"] = job_key(made.path);
        } else {
            fields["compressed_bytes"] = nullptr;
            fields["compressed"] = nullptr;
        }
    }
    fields["elapsed_sec"] = seconds_json(seconds_since(began));
    // Tested once more before the source may be moved, the step that changes the user's own file.
    if (active.cancel->load()) return lib::fail(pipeline::cancelled());

    bool source_deleted = false;
    auto deleted = delete_source_after_success(steps, settings, path, key, produced, active.cancel);
    // A source that stays put for any reason but a cancel does not undo the finished transcript:
    // the reason is logged and told, and source_deleted is recorded as false.
    if (deleted) {
        source_deleted = *deleted;
    } else if (pipeline::is_cancelled(deleted.error())) {
        return lib::fail(deleted.error());
    } else {
        logs::warn("исходник не удалён: " + deleted.error().text());
        events::emit("job:log", {{"key", key}, {"message", "исходник оставлен на месте: " + deleted.error().text()}});
    }
    fields["source_deleted"] = source_deleted;

    auto updated = update_entry_after_job(key, fields, path);
    if (!updated) return lib::fail(updated.error());
    active.finished->store(true);
    nlohmann::json payload;
    if (*updated) {
        payload = std::move(**updated);
    } else {
        // No updated entry came back, so the event is built from the record saved earlier plus the
        // same fields, and the page still gets a complete one.
        payload = std::move(*record);
        merge_fields(payload, fields);
        calls::label_call_entry(payload, path);
    }
    events::emit("job:done", payload);
    return {};
}

}  // namespace

// An action decides alone what is done and the switches are not asked; without one the switches
// decide. For example, "both" at a configured height of 1080 gives text and compression at 1080,
// and "compress_480" gives compression at 480 only.
pipeline::Result<JobPlan> settle_plan(const std::optional<std::string>& action, const config::Config& settings) {
    JobPlan plan;
    std::optional<std::uint32_t> asked_height;
    if (action) {
        const std::string& a = *action;
        // The number must parse for this branch to match, so "compress_abc" falls through to the
        // unknown-action error and does not run with some default height.
        if (a.size() >= kCompressPrefix.size() && a.starts_with(kCompressPrefix) &&
            parse_u32(std::string_view(a).substr(kCompressPrefix.size()))) {
            plan.compress = true;
            asked_height = parse_u32(std::string_view(a).substr(kCompressPrefix.size()));
        } else if (a == "transcribe") {
            plan.transcribe = true;
        } else if (a == "both") {
            plan.transcribe = true;
            plan.compress = true;
        } else {
            return lib::fail("неизвестное действие контекстного меню: " + text::excerpt(a));
        }
    } else {
        plan.transcribe = config::get_bool(settings, "switches.transcription", true);
        plan.compress = config::get_bool(settings, "switches.compression", false);
    }
    // Speaker separation is read from the settings for named actions too, but stays off when no
    // text is made.
    if (plan.transcribe) plan.diarize = config::get_bool(settings, "switches.diarization", true);

    std::uint32_t height = 0;
    if (asked_height) {
        height = *asked_height;
    } else {
        const double h = std::round(config::get_f64(settings, "compression.height", 720));
        // The negated test also catches a value that is not a number, which fails every
        // comparison. Both ends are handled before the cast, because converting an out-of-range
        // double to an integer is undefined. 719.6 rounds to 720; -5 becomes 0 and is then raised
        // to 240.
        height = !(h > 0) ? 0
                 : h >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                         ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>(h);
    }
    // Applies to asked and configured heights alike: compress_100 gives 240 and compress_4320
    // gives 2160.
    plan.height = std::clamp(height, kMinHeight, kMaxHeight);
    return plan;
}

// False means deletion is switched off, true means the source was moved, and an error covers a
// refusal, a cancel or a failed move. Callers choose whether an error ends the job.
pipeline::Result<bool> delete_source_after_success(const JobSteps& steps, const config::Config& settings,
                                                   const fs::path& path, const std::string& key, bool produced,
                                                   const Flag& cancel) {
    // Asked first, so that a missing result counts as an error only for users who want the source
    // deleted.
    if (!config::get_bool(settings, "output.delete_source_after_success", false)) return false;
    if (!produced) return lib::fail("исходник не удалён: выбранный результат не был создан");
    if (cancel->load()) return lib::fail(pipeline::cancelled());
    if (auto moved = steps.move_to_recycle_bin(path); !moved) return lib::fail(moved.error());
    logs::info("исходник перемещён в Корзину: " + path.string());
    events::emit("job:log", {{"key", key}, {"message", "исходник перемещён в Корзину"}});
    return true;
}

// Gives one name per centroid in the same order, so names[i] belongs to speaker i. Loads the
// settings itself because the re-split has none of a job to pass.
Names name_speakers(AppState& state, const Transcript& result) {
    const config::Config settings = config::load();
    const auto threshold = static_cast<float>(config::get_f64(settings, "speakers.match_threshold", 0.75));
    const bool recognize = config::get_bool(settings, "speakers.recognize_saved", true);
    Names names;
    // Held for the whole loop, so all speakers of one transcript are matched against the same
    // state of the saved voices.
    std::lock_guard lock(state.voices.lock);
    for (std::size_t i = 0; i < result.centroids.size(); ++i) {
        std::optional<std::string> name;
        // A speaker without a voice print is not compared and gets a default name.
        if (recognize && !result.centroids[i].empty())
            if (auto match = speakers::best_match(state.voices.db.speakers, result.centroids[i], threshold))
                name = match->name;
        // A saved voice wins even for the microphone side. With no match and me at 0, two speakers
        // become "Вы" and "Спикер 2": the number follows the position and is not counted anew.
        if (!name) name = result.me && *result.me == i ? std::string("Вы") : "Спикер " + std::to_string(i + 1);
        names.push_back(std::move(*name));
    }
    return names;
}

// Applies only to exactly two speakers, one of them the microphone side, in a history entry marked
// as an interrupted call. Anything missing leaves the names as they are.
void name_recovered_call_sides(Names& names, const Transcript& result, const std::string& key) {
    if (!result.me || *result.me >= names.size() || names.size() != 2) return;
    const auto entry = history::find_file_entry(key);
    if (!entry || !entry->is_object()) return;
    const auto kind = entry->find("kind");
    const auto interrupted = entry->find("interrupted");
    if (kind == entry->end() || *kind != "call" || interrupted == entry->end() || *interrupted != true) return;
    const std::size_t other = *result.me == 0 ? 1 : 0;
    // With me at 1 the other side is 0, and "Спикер 1" becomes "Собеседник". A name found among
    // the saved voices differs from the default and is kept.
    if (names[other] == "Спикер " + std::to_string(other + 1)) names[other] = "Собеседник";
}

pipeline::Status run_job(lib::App& app, AppState& state, const fs::path& path, const std::string& key,
                         const std::optional<std::string>& action, std::optional<std::uint64_t> batch,
                         const std::optional<std::string>& model, const ActiveJob& active) {
    const auto began = Clock::now();
    // Catches a cancel that came while the job waited, before any engine is loaded or event sent.
    if (active.cancel->load()) return lib::fail(pipeline::cancelled());
    // A file removed while it waited its turn is gone, not unreadable.
    if (std::error_code ec; !fs::exists(path, ec) && !ec) return lib::fail(kSourceMissing);
    const JobSteps steps = job_steps();
    const config::Config settings = job_settings(model);
    auto plan = settle_plan(action, settings);
    if (!plan) return lib::fail(plan.error());

    // Checked before recognition, so a folder that is unset or cannot be created fails the job at
    // once and not after the long work. Compression alone skips the check.
    if (plan->transcribe && output_dest(settings) == "folder") {
        const auto folder = output_folder(settings);
        if (!folder) return lib::fail("в настройках выбрано сохранение в свою папку, но папка не указана");
        std::error_code ec;
        // A folder that already exists is no error here; ec is set only when it cannot be made.
        fs::create_directories(*folder, ec);
        if (ec) return lib::fail(result_folder_error(ec));
    }

    std::string mode = plan->transcribe ? (plan->compress ? "both" : "transcribe") : "compress";
    // Compressing a file that already has a transcript is announced as both, since its entry keeps
    // the text. Only the label changes: the branch below still follows the plan and recognises
    // nothing again.
    if (!plan->transcribe && has_transcript(key)) mode = "both";
    events::emit("job:mode", {{"key", key}, {"mode", mode}});
    logs::info("джоб начат (" + mode_label(mode) + "): " + path.string());

    if (!plan->transcribe) return compress_only(app, steps, settings, path, key, *plan, active);
    return transcription(state, steps, path, key, batch, model, *plan, active, began, settings);
}

}  // namespace jobs
