/*
 * Stamps a failed job with the time, keeps it in the shared list under failures_lock and then
 * tells the pages. The same list, read under the same lock, fills the "failed" part of the queue
 * snapshot.
 */
#include "jobs/job_failures.h"

#include <chrono>

#include "events/events.h"
#include "lib/clock.h"

namespace jobs {
namespace {

// A long run with a watched folder of broken files must not grow without end.
constexpr std::size_t kKept = 100;

nlohmann::json failure_json(const jobs::JobFailure& failure, bool kept) {
    nlohmann::json out = {{"key", failure.key}};
    if (kept) out["name"] = failure.name;
    out["message"] = failure.message;
    if (!failure.code.empty()) out["code"] = failure.code;
    if (kept) out["at"] = failure.at_ms;
    return out;
}

}  // namespace

void report_failure(jobs::AppState& state, jobs::JobFailure failure) {
    failure.at_ms = lib::unix_ms();
    // Built before the move below empties `failure`.
    const nlohmann::json payload = failure_json(failure, false);
    {
        std::lock_guard lock(state.failures_lock);
        // With 100 kept, the oldest goes before the new one is added, so the list stays at 100.
        if (state.failures.size() >= kKept) state.failures.erase(state.failures.begin());
        state.failures.push_back(std::move(failure));
    }
    // Sent with failures_lock released, so emitting does not hold up other users of the list.
    events::emit("job:error", payload);
}

nlohmann::json failures_since_start(jobs::AppState& state) {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard lock(state.failures_lock);
    for (const auto& failure : state.failures) out.push_back(failure_json(failure, true));
    return out;
}

}  // namespace jobs
