#pragma once
// The single worker thread that runs the queued file jobs one at a time.
#include <optional>
#include <string>

#include "jobs/app_state.h"
#include "jobs/job_steps.h"
#include "config/config.h"
#include "lib/app.h"
#include "models/components.h"

namespace jobs {

// The thread body; never returns.
[[noreturn]] void job_worker(lib::App& app);

// The components a job waits for before it starts, from its action and the
// switches in the settings.
models::ComponentSet job_needs(const std::optional<std::string>& action, const config::Config& settings);

// Takes the loaded engines out of the state and releases them; true when
// some were loaded.
bool unload_engines(AppState& state, const JobSteps& steps);

}  // namespace jobs
