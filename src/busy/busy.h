#pragma once
// Whether recording or recognition work is running, for the exit, the update
// installation and the video export.
#include <optional>
#include <string>

namespace calls {
struct Calls;
}
namespace jobs {
struct AppState;
}

namespace busy {

// A recording is active or its session is still writing files.
bool calls_busy(calls::Calls& calls);
// A job is queued, or one runs whose body has not returned yet.
bool app_busy(jobs::AppState& app);
// "идёт запись", "идёт распознавание" or nothing; cheap and never blocks on a recording.
std::optional<std::string> busy_text(calls::Calls& calls, jobs::AppState& app);

}  // namespace busy
