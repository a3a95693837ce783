#pragma once
// One queued file job, from its plan to job:done, on the worker's thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "jobs/app_state.h"
#include "jobs/job_steps.h"
#include "config/config.h"
#include "lib/app.h"
#include "pipeline/failure.h"

namespace jobs {

// Cancellation ends it with Cancelled; any other failure with one Russian
// sentence. Emits job:mode, the stages, job:speakers, job:saved, job:done.
// A given model recognises this file in place of the configured one.
pipeline::Status run_job(lib::App& app, AppState& state, const std::filesystem::path& path, const std::string& key,
                         const std::optional<std::string>& action, std::optional<std::uint64_t> batch,
                         const std::optional<std::string>& model, const ActiveJob& active);

// What the job does, settled from its action and the switches.
struct JobPlan {
    bool transcribe = false;
    bool compress = false;
    bool diarize = false;
    std::uint32_t height = 720;
};
pipeline::Result<JobPlan> settle_plan(const std::optional<std::string>& action, const config::Config& settings);

// Sends the source to the trash when the settings ask for it and the chosen
// result exists: true when it went.
pipeline::Result<bool> delete_source_after_success(const JobSteps& steps, const config::Config& settings,
                                                   const std::filesystem::path& path, const std::string& key,
                                                   bool produced, const Flag& cancel);

// Speaker names: a saved voice's name, else "Вы" for the microphone owner,
// else "Спикер N".
Names name_speakers(AppState& state, const Transcript& result);

// A call a crash cut short is transcribed from its file, yet its two sides are
// named as the call named them: the other side's numbered speaker becomes
// "Собеседник" when the microphone owner and one other voice were heard.
void name_recovered_call_sides(Names& names, const Transcript& result, const std::string& key);

}  // namespace jobs
