#include "calls/recording_control.h"

#include <cmath>
#include <ctime>

#include "calls/call_window.h"
#include "calls/capture_session.h"
#include "calls/entry_update.h"
#include "calls/indicators.h"
#include "calls/rec_status.h"
#include "calls/recording_job.h"
#include "config/config.h"
#include "events/events.h"
#include "history/recordings.h"
#include "logs/log.h"
#include "sounds/sounds.h"

namespace calls {

void note_session_end(Calls& calls) {
    std::filesystem::path path;
    bool cleans_mic = false;
    {
        std::lock_guard lock(calls.finishing_lock);
        if (!calls.finishing || calls.finishing->load()) return;
        path = calls.finishing_path;
        cleans_mic = calls.finishing_cleans_mic;
    }
    // A finish the end cuts leaves its noise pass to the next start as well.
    update_entry(path.string(), [cleans_mic](nlohmann::json& entry) {
        if (const auto recording = entry.find("in_progress"); recording == entry.end() || *recording != true) return;
        entry[history::kClosedAtExit] = true;
        if (cleans_mic) entry[kNoisePassLeft] = true;
    });
}

bool stop_call_recording(Calls& calls, lib::App& app) {
    std::optional<ActiveRecording> taken;
    bool stopped_a_start = false;
    {
        std::lock_guard lock(calls.active_lock);
        taken.swap(calls.active);
        if (taken) {
            taken->stop_flag->store(true);
            if (config::get_f64(config::load(), "sounds.enabled", 1) >= 0.5) sounds::play(sounds::Cue::Stop);
            const auto active =
                    rec_status::active_time(*taken->pauses, taken->started, std::chrono::steady_clock::now());
            const double seconds = std::chrono::duration<double>(active).count();
            logs::info(std::string(log_prefix(taken->is_call)) + "запись остановлена (" + taken->app + ", " +
                       std::to_string(static_cast<long long>(std::llround(seconds))) + "с)");
        } else if (calls.starting) {
            // A start still waiting on its microphone: its recording ends as
            // soon as it begins.
            calls.starting->store(true);
            stopped_a_start = true;
        }
    }
    // The pill takes its stop size while the region is still recorded, so it
    // goes beside the region rather than growing over it from where it stood.
    if (taken) {
        events::emit("call:stopping", nlohmann::json::object());
        update_call_window(app, CallWindowLayout::Stopping);
    }
    take_down_indicators(app);
    return taken.has_value() || stopped_a_start;
}

bool recording_paused(Calls& calls) {
    std::shared_ptr<Guarded<std::vector<PauseInterval>>> pauses;
    {
        std::lock_guard lock(calls.active_lock);
        if (!calls.active) return false;
        pauses = calls.active->pauses;
    }
    std::lock_guard lock(pauses->lock);
    return !pauses->value.empty() && !pauses->value.back().end;
}

}  // namespace calls
