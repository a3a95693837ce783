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

// Said when nothing offered is a media file the program can take.
inline constexpr const char* kNoMediaFiles = "не найдено поддерживаемых аудио- или видеофайлов";
// Said when the file is queued or runs already (under any of its names).
inline constexpr const char* kInWork = "этот файл уже в работе";

// The source of a file a file-manager launch hands over (its menu, or a
// file dropped on the program's icon).
inline constexpr const char* kLaunchSource = "ctx";

// Queues one file job unless the path is not an existing media file or is
// already in work; a refusal is logged by no one here, its Russian reason
// given back for a caller that says it. Only a launch's file raises the main
// window.
lib::Status enqueue_job(lib::App& app, const std::filesystem::path& path, const std::optional<std::string>& action,
                        const std::string& source);
// The same for a whole record, its batch mark and model kept.
lib::Status enqueue_job(lib::App& app, Job job, const std::string& source);

// A file handed over by a file-manager launch that is not an existing media
// file: refused with kNoMediaFiles in the log and, through the failures a page
// is told of, on screen; the main window is raised to show it.
void refuse_ctx_file(lib::App& app, const std::filesystem::path& path);

// The file is queued, or runs and its result is not final yet.
bool is_in_work(AppState& state, const std::filesystem::path& path);

// Starts the worker thread once per process.
void ensure_worker(lib::App& app, AppState& state);

// The queue changed: kept on disk, a worker there to take it, and woken.
void wake_worker(lib::App& app, AppState& state);

// The files dropped on the main window: each supported one that is not in
// work (nor repeated within the list) is announced with job:queued and
// queued without an action; two or more share one batch mark. Fails only
// when none was accepted, with the sentence that fits the refusals.
lib::Status enqueue_paths(lib::App& app, AppState& state, const std::vector<std::string>& paths);

}  // namespace jobs
