#include "busy/busy.h"

#include "calls/calls.h"
#include "jobs/app_state.h"
#include "compress/pause_holders.h"

namespace busy {

bool calls_busy(calls::Calls& calls) {
    if (calls.is_recording()) return true;
    std::lock_guard lock(calls.finishing_lock);
    return calls.finishing && !calls.finishing->load();
}

bool app_busy(jobs::AppState& app) { return app.busy(); }

std::optional<std::string> busy_text(calls::Calls& calls, jobs::AppState& app) {
    if (calls_busy(calls)) return "идёт запись";
    if (app_busy(app) || compress::pause_holders.load() > 0) return "идёт распознавание";
    return std::nullopt;
}

}  // namespace busy
