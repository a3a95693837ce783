#pragma once
// The jobs behind the download commands: fetch one recognition model's set and
// make it the current model, or fetch every missing processing component.
#include <functional>
#include <string>

#include "lib/result.h"

namespace models {

inline constexpr const char* kDownloadBusy = "другая модель уже скачивается";

// Runs to its end on the calling thread. The caller has taken the components
// gate; the job always releases it, after exactly one "models:done" ({ok, repo}
// or {ok: false, error}). `model_changed` runs once the new model is the current one.
void download_model(const std::string& id, const std::function<void()>& model_changed);

// Takes the components gate and runs download_model on a thread of its own.
// kDownloadBusy while another component download holds the gate.
lib::Status start_model_download(const std::string& id, std::function<void()> model_changed);

// Takes the components gate and, on a thread of its own, fetches whatever of the
// recognition model, diarisation models, ffmpeg and yt-dlp is missing
// ("models:progress", "models:done"), then releases the gate, also when it throws.
// kDownloadBusy while another component download holds the gate.
lib::Status start_components_download();

}  // namespace models
