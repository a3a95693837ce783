#pragma once
// The one enqueue step of file jobs, used by every producer.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_state.h"
#include "lib/app.h"

namespace commands {

// Queues one file job unless the path is not an existing media file or is
// already in work; every refusal is silent. Sources other than "resume" and
// those beginning with "watch" raise the main window.
void enqueue_job(lib::App& app, const std::filesystem::path& path, const std::optional<std::string>& action,
                 const std::string& source);

// The file is queued, or runs and its body has not returned yet.
bool is_in_work(AppState& state, const std::filesystem::path& path);

}  // namespace commands
