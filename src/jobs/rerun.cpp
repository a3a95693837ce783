/*
 * Chooses the cheapest way to redo a file and starts it. regenerate checks its input and queues a
 * full transcription for the worker. rediarize tries a call's kept data first, then the words in
 * memory, then the word file, which load_words_from_disk puts into the same cache; with words at
 * hand it starts a detached thread, otherwise it falls back to the queue. The outcome of the
 * started work comes later through events, so a returned value only says which way was taken or
 * why none was.
 */
#include "jobs/rerun.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "jobs/call_rediarize.h"
#include "jobs/enqueue.h"
#include "jobs/job_records.h"
#include "jobs/rediarize_job.h"
#include "events/events.h"
#include "history/deletion.h"
#include "lib/json_in.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/process.h"
#include "models/catalog.h"
#include "storage/fsutil.h"
#include "transcript/utterance.h"
#include "video_stream/preview_ext.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

// Shown to the user when the thread cannot start; the system's own reason goes to the log.
constexpr const char* kInternalError = "Внутренняя ошибка — подробности в журнале";

// An existing regular file (not a folder, not a link) of a media kind.
bool transcribable(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a media file is refused here, though
    // rediarize accepts one for a re-split.
    const auto status = fs::symlink_status(file, ec);
    return !ec && fs::is_regular_file(status) && preview::is_video_ext(file);
}

// A model a page chose for one run: a safe id whose files are installed.
lib::Status usable_model(const std::string& id) {
    // The id is checked before the lookup of its files, so the lookup sees only ids that repo_path
    // accepted.
    if (auto safe = models::repo_path(id); !safe) return safe;
    if (!models::is_asr_model_installed(id)) return lib::fail(kModelNotInstalled);
    return {};
}

// A full transcription of the file, announced without a source label.
void queue_for_transcription(lib::App& app, AppState& state, const std::string& file,
                             const std::optional<std::string>& model = std::nullopt) {
    const fs::path path(file);
    {
        // Announced before the worker can take it, so the page has the row
        // when job:start arrives.
        std::lock_guard lock(state.queue_lock);
        events::emit("job:queued", {{"key", job_key(path)}, {"name", job_name(path)}});
        // settle_plan reads this action as text without compression, whatever the switches in the
        // settings say.
        state.queue.push_back(Job{path, std::string("transcribe"), std::nullopt, model});
    }
    // Woken after the lock is released, so a worker going straight for the queue does not wait on
    // this thread.
    wake_worker(app, state);
}

// A file whose time cannot be read, or lies in the future, counts as fresh. Ages are cut to whole
// seconds and the limit itself is still fresh: 864000.9 seconds becomes 864000 and stays, 864001
// is stale.
bool stale(const fs::path& file) {
    std::error_code ec;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return false;
    const auto now = fs::file_time_type::clock::now();
    if (modified > now) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() > kWordsMaxAgeSeconds;
}

}  // namespace

lib::Status regenerate(lib::App& app, AppState& state, const std::string& file,
                       const std::optional<std::string>& model) {
    // The model is judged before the file, and nothing is queued or announced until every check
    // has passed.
    if (model)
        if (auto usable = usable_model(*model); !usable) return usable;
    if (!transcribable(file)) return lib::fail(kSourceMissing);
    if (is_in_work(state, file)) return lib::fail(kAlreadyInWork);
    queue_for_transcription(app, state, file, model);
    return {};
}

// Reports nothing back: on a missing, broken, foreign or empty file the cache simply stays as it
// was, and the caller looks there again to learn the outcome.
void load_words_from_disk(AppState& state, const std::string& file) {
    const fs::path words_file = history::words_path(file);
    if (stale(words_file)) {
        std::error_code ec;
        fs::remove(words_file, ec);
        return;
    }
    auto text = fsutil::read_work_file(words_file);
    if (!text) return;
    // Text that does not parse becomes a JSON null, which the object test below turns away.
    const auto stored = lib::parse_json(*text).value_or(nullptr);
    if (!stored.is_object()) return;
    const auto key = stored.find("key");
    // The key stored inside must equal the asked one to the letter, so words of another record
    // never land under this key.
    if (key == stored.end() || !key->is_string() || key->get_ref<const std::string&>() != file) return;
    const auto list = stored.find("words");
    if (list == stored.end()) return;
    auto words = transcript::read_words(*list);
    // An empty list is not cached, otherwise rediarize would take it for usable words and skip the
    // full transcription.
    if (!words || words->empty()) return;
    WordsEntry entry;
    if (const auto d = stored.find("duration_sec"); d != stored.end() && d->is_number())
        entry.duration_sec = d->get<float>();
    entry.words.reserve(words->size());
    for (auto& w : *words) entry.words.push_back(Word{std::move(w.text), w.start, w.end});
    state.words_cache.put(file, std::move(entry));
    logs::info("слова подняты с диска: " + file);
}

lib::Result<bool> rediarize(lib::App& app, AppState& state, const std::string& file,
                            std::optional<std::int64_t> num_speakers) {
    std::error_code ec;
    // status follows links, unlike the check in transcribable, which applies only if the file must
    // be queued.
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) return lib::fail(kSourceMissing);
    if (is_in_work(state, file)) return lib::fail(kStillRunning);

    std::optional<std::uint32_t> count;
    // Zero, a negative or no number leaves the count to the diarisation. Large ones are capped
    // before the cast, which would wrap: 4294967297 would become 1.
    if (num_speakers && *num_speakers > 0)
        count = static_cast<std::uint32_t>(std::min<std::int64_t>(*num_speakers, UINT32_MAX));
    // Any answer from here is final, an error included; only an absent one leads on to the cached
    // words.
    if (auto instant = rediarize_call(state, file, count)) return *instant;

    if (!state.words_cache.get(file)) load_words_from_disk(state, file);
    if (state.words_cache.get(file)) {
        RediarizeRequest request;
        request.speakers = count;
        request.key = file;
        request.path = file;
        try {
            // The thread owns its request but only refers to state, which must outlive it because
            // nobody joins it.
            lib::spawn_thread("", [&state, request = std::move(request)] {
                platform::lower_this_thread_priority();
                rediarize_job(state, request);
            }).detach();
        } catch (const std::system_error& e) {
            logs::error(std::string("переопределение спикеров: поток не запустился: ") + e.what());
            return lib::fail(kInternalError);
        }
        return false;
    }

    // A full transcription takes only what regenerate would take.
    if (!transcribable(file)) return lib::fail(kSourceMissing);
    // Asked again because reading the words from disk took time in which the file may have been
    // queued.
    if (is_in_work(state, file)) return lib::fail(kAlreadyInWork);
    queue_for_transcription(app, state, file);
    return true;
}

}  // namespace jobs
