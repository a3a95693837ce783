#pragma once
// The one enqueue step of file jobs, used by every producer, and the start of
// the job worker.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/app_state.h"
#include "lib/app.h"
#include "lib/result.h"

namespace jobs {

// Queues one file job unless the path is not an existing media file or is
// already in work; every refusal is silent. Sources other than "resume" and
// those beginning with "watch" raise the main window.
void enqueue_job(lib::App& app, const std::filesystem::path& path, const std::optional<std::string>& action,
                 const std::string& source);

// The file is queued, or runs and its result is not final yet.
bool is_in_work(AppState& state, const std::filesystem::path& path);

// Starts the worker thread once per process.
void ensure_worker(lib::App& app, AppState& state);

// The files dropped on the main window: each supported one that is not in
// work (nor repeated within the list) is announced with job:queued and
// queued without an action; two or more share one batch mark. Fails only
// when none was accepted, with the sentence that fits the refusals.
lib::Status enqueue_paths(lib::App& app, AppState& state, const std::vector<std::string>& paths);

}  // namespace jobs
