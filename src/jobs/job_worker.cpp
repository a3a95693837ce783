#include "jobs/job_worker.h"

#include <chrono>
#include <exception>

#include "jobs/job_errors.h"
#include "jobs/job_records.h"
#include "jobs/queue_keeper.h"
#include "jobs/run_job.h"
#include "events/events.h"
#include "jobs/failure_entry.h"
#include "jobs/job_failures.h"
#include "lib/panic.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "platform/process.h"

namespace jobs {
namespace fs = std::filesystem;

namespace {

constexpr auto kIdleUnload = std::chrono::milliseconds(120000);
constexpr auto kRetryAfterFailedFetch = std::chrono::milliseconds(30000);
constexpr auto kPollOtherFetch = std::chrono::milliseconds(500);

bool same_job(const Job& a, const Job& b) {
    return same_job_file(a.path, b.path) && a.action == b.action && a.batch == b.batch && a.model == b.model;
}

// A job first in the queue, copied, with the steps in force when it was
// taken: read apart, a job taken just before the queue was emptied could
// meet the steps of whoever came next (a test's stand-ins replaced by the
// real fetch of the components, whose failure holds the worker half a minute).
struct Taken {
    Job job;
    JobSteps steps;
};

// Waits until a job is first in the queue and gives a copy of it; releases
// the engines after each full idle period.
Taken wait_for_job(AppState& state) {
    std::unique_lock lock(state.queue_lock);
    while (state.queue.empty()) {
        if (state.queue_wake.wait_for(lock, kIdleUnload) == std::cv_status::timeout && state.queue.empty()) {
            lock.unlock();
            if (unload_engines(state, job_steps())) logs::info("модели выгружены после простоя");
            lock.lock();
        }
    }
    return {state.queue.front(), job_steps()};
}

void wait_components(std::chrono::milliseconds at_most) {
    auto& gate = models::components_gate();
    std::unique_lock lock(gate.lock);
    gate.wake.wait_for(lock, at_most);
}

// True when the components are there (or were just fetched); false after a
// failed fetch, when the worker starts over from the queue.
bool wait_for_components(const JobSteps& steps, models::ComponentSet needs) {
    while (!steps.components_ready(needs)) {
        if (models::try_take_components()) {
            lib::Status fetched = lib::fail("компоненты не скачались");
            try {
                fetched = steps.ensure_components(needs);
            } catch (...) {
                fetched = lib::fail(lib::report_exception(std::current_exception()));
            }
            models::notify_components();
            if (fetched) return true;
            logs::warn("очередь ждёт компоненты обработки: " + fetched.error());
            wait_components(kRetryAfterFailedFetch);
            return false;
        }
        wait_components(kPollOtherFetch);
    }
    return true;
}

// Removes the prepared job when it is still first; the job to run, or
// nothing when the queue changed meanwhile.
std::optional<Job> take_job(AppState& state, const Job& prepared, ActiveJob& active) {
    std::lock_guard lock(state.queue_lock);
    if (state.queue.empty() || !same_job(state.queue.front(), prepared)) return std::nullopt;
    Job job = std::move(state.queue.front());
    state.queue.pop_front();
    // Installed before the queue lock is let go, so the enqueue step's
    // duplicate test finds the file in one place or the other.
    std::lock_guard current(state.current_job_lock);
    active.job = job;
    state.current_job = active;
    return job;
}

pipeline::Status run_guarded(lib::App& app, AppState& state, const Job& job, const std::string& key,
                             const ActiveJob& active) {
    try {
        return run_job(app, state, job.path, key, job.action, job.batch, job.model, active);
    } catch (...) {
        lib::report_exception(std::current_exception());
        return lib::fail(job_crash_error(std::current_exception()));
    }
}

void report(AppState& state, const JobSteps& steps, const Job& job, const std::string& key,
            const pipeline::Status& outcome) {
    const std::string path = job.path.string();
    if (!outcome) {
        {
            std::lock_guard lock(state.engines_lock);
            auto engines = std::move(state.engines);
            state.engines.reset();
            if (engines) steps.unload_engines(std::move(engines));
        }
        if (pipeline::is_cancelled(outcome.error())) {
            logs::info("джоб отменён: " + path);
            events::emit("job:cancelled", {{"key", key}});
        } else {
            const std::string message = outcome.error().text();
            logs::error("джоб упал: " + path + " — " + message);
            if (const auto kept = keep_failure_entry(job.path, key, message); !kept)
                logs::warn("ошибка джоба не записана в историю: " + kept.error());
            jobs::report_failure(state, {key, job_name(job.path), message, ""});
        }
        return;
    }
    logs::info("джоб готов: " + path);
    bool empty = false;
    {
        std::lock_guard lock(state.queue_lock);
        empty = state.queue.empty();
    }
    if (empty && config::get_bool(config::load(), "sounds.enabled", true)) steps.play_done_cue();
}

}  // namespace

models::ComponentSet job_needs(const std::optional<std::string>& action, const config::Config& settings) {
    const bool t = config::get_bool(settings, "switches.transcription", true);
    const bool d = config::get_bool(settings, "switches.diarization", true);
    const bool c = config::get_bool(settings, "switches.compression", false);
    models::ComponentSet needs = 0;
    if (!action) {
        if (t) needs |= models::kComponentAsr;
        if (t && d) needs |= models::kComponentDiar;
        if (t || c) needs |= models::kComponentFfmpeg;
    } else if (*action == "both" || *action == "transcribe") {
        needs |= models::kComponentAsr | models::kComponentFfmpeg;
        if (d) needs |= models::kComponentDiar;
    } else if (action->starts_with("compress_")) {
        needs |= models::kComponentFfmpeg;
    }
    return needs;
}

bool unload_engines(AppState& state, const JobSteps& steps) {
    std::lock_guard lock(state.engines_lock);
    auto engines = std::move(state.engines);
    state.engines.reset();
    if (!engines) return false;
    steps.unload_engines(std::move(engines));
    return true;
}

void job_worker(lib::App& app) {
    // A file's recognition is background work: the recogniser's threads,
    // started from this one, leave the processors to the window first.
    platform::lower_this_thread_priority();
    auto& state = lib::states().get<AppState>();
    for (;;) {
        const auto [prepared, steps] = wait_for_job(state);
        if (!wait_for_components(steps, job_needs(prepared.action, config::load()))) continue;

        const std::string key = job_key(prepared.path);
        ActiveJob active{key};
        const auto job = take_job(state, prepared, active);
        if (!job) continue;
        queue_changed();
        events::emit("job:start", {{"key", key}, {"name", job_name(job->path)}});

        const pipeline::Status outcome = run_guarded(app, state, *job, key, active);

        active.finished->store(true);
        {
            std::lock_guard lock(state.current_job_lock);
            if (state.current_job && state.current_job->key == key) state.current_job.reset();
        }
        queue_changed();
        report(state, steps, *job, key, outcome);
    }
}

}  // namespace jobs
