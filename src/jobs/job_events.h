#pragma once
// The progress events of a running file job: "job:stage", "job:words" and
// "job:log", each carrying the job's key, broadcast to every window.
#include <string>

#include <nlohmann/json.hpp>

#include "pipeline/progress.h"

namespace jobs {

// The event's name and payload for one progress message of the job `key`.
struct JobEvent {
    std::string name;
    nlohmann::json payload;
};
JobEvent progress_event(const std::string& key, const pipeline::ProgressEvent& event);

// Broadcasts the message; a failed broadcast is dropped.
void report_progress(const std::string& key, const pipeline::ProgressEvent& event);

// "job:log" {key, message}.
void emit_job_log(const std::string& key, std::string message);

// A reporter for the pipeline that sends everything as events of job `key`.
pipeline::Reporter job_reporter(std::string key);

}  // namespace jobs
