/*
 * Puts a file on the shared job queue after checking that it is a regular file with a video
 * extension and is not in work. The pages hear of it through an event, then the job is pushed and
 * waiters on the queue are woken.
 */
#include "commands/enqueue.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "lib/main_window.h"
#include "lib/state_store.h"
#include "lib/text.h"
#include "logs/log.h"
#include "video_stream/preview_ext.h"

namespace commands {
namespace fs = std::filesystem;

namespace {

// The name goes into a JSON event, and nlohmann's default dump throws on invalid UTF-8, so such a
// name is replaced by a general word.
std::string job_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return text::is_valid_utf8(name) && !name.empty() ? name : "файл";
}

}  // namespace

// The queue's lock is released before the running job's lock is taken, so the two are never nested
// here.
bool is_in_work(AppState& state, const fs::path& path) {
    const std::string key = path.string();
    {
        std::lock_guard lock(state.queue_lock);
        for (const auto& job : state.queue)
            if (job.path.lexically_normal() == path.lexically_normal()) return true;
    }
    std::lock_guard lock(state.current_job_lock);
    return state.current_job && state.current_job->key == key && !state.current_job->finished->load();
}

void enqueue_job(lib::App& app, const fs::path& path, const std::optional<std::string>& action,
                 const std::string& source) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return;
    if (!preview::is_video_ext(path)) return;
    auto& state = lib::states().get<AppState>();
    if (is_in_work(state, path)) return;
    logs::info("в очередь (" + source + ", " + action.value_or("по настройкам") + "): " + path.string());
    try {
        // Emitted before the push, so the event precedes the job's appearance in the queue.
        events::emit("job:queued", {{"key", path.string()}, {"name", job_name(path)}, {"source", source}});
    } catch (...) {
        // The job is queued all the same.
    }
    {
        std::lock_guard lock(state.queue_lock);
        state.queue.push_back(Job{path, action, std::nullopt});
    }
    // The job worker comes with the transcription pipeline; it takes the queue
    // as it finds it when it starts.
    state.queue_wake.notify_all();
    if (!source.starts_with("watch") && source != "resume")
        main_window::open(app, "файл из контекст-меню или перетаскиванием", std::nullopt);
}

}  // namespace commands
