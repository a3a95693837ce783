#pragma once
// The export start: reads the editor's job, checks it against limits and the
// probed source, settles side files and the destination, and queues one task.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "video_export/checks.h"
#include "video_export/destination.h"
#include "video_export/queue.h"

namespace video_export {

// A recording as the history names it.
struct SourceRecording {
    std::filesystem::path record_path;
    std::filesystem::path video;
    std::string name;
    bool media_file = false;
};

// What the intake asks of neighbouring subsystems.
struct IntakeServices {
    std::function<lib::Result<SourceRecording>(const std::string& key)> resolve;
    // The path to load a filter's plug-in from now: the stored one, or the same
    // plug-in found again in the catalogue when it moved; an error when neither.
    std::function<lib::Result<std::filesystem::path>(const std::filesystem::path& path, const std::string& cid)>
            find_plugin;
    SaveAnswerTest was_save_answer;
    FreeSpaceProbe free_space = system_free_space;
    RunEnvironment run;
};

// The services of this program: the history's recordings, the shell's Save answers, the busy state.
IntakeServices program_services();

// Steps 1–35: the checked task, or the user's sentence.
lib::Result<ExportTask> build_task(nlohmann::json job, const IntakeServices& services);

// Builds the task and queues it; the new export's id.
lib::Result<std::uint64_t> start_job(nlohmann::json job, const IntakeServices& services);

// The plan part of the checks, against a probed source (steps 6–28).
Checked<ExportPlan> check_plan(RawJob& job, const ffmpeg::Probe& source);

}  // namespace video_export
