#pragma once
// The job behind the model-download command: fetch one recognition model's
// set, make it the current model, and let the loaded engines go.
#include <string>

namespace models {

// Runs to its end on the calling thread. The caller has taken the
// components-busy flag of commands::AppState; the job always releases it,
// after exactly one "models:done" ({ok, repo} or {ok: false, error}).
void download_model(const std::string& id);

}  // namespace models
