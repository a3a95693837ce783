#pragma once
// A failed job reaches the user whether or not the page is loaded: the page
// hears job:error at once, and one that loads later finds the failure in the
// queue snapshot.
#include <nlohmann/json.hpp>

#include "jobs/app_state.h"

namespace jobs {

// Keeps the failure for later pages and emits job:error {key, message[, code]}.
void report_failure(jobs::AppState& state, jobs::JobFailure failure);

// [{key, name, message[, code], at (ms since 1970)}...], oldest first; the
// last 100.
nlohmann::json failures_since_start(jobs::AppState& state);

}  // namespace jobs
