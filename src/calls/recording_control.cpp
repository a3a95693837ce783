#include "calls/recording_control.h"

#include "lib/app_hooks.h"

namespace calls {

bool stop_call_recording(Calls& calls, lib::App& app) {
    std::optional<ActiveRecording> taken;
    {
        std::lock_guard lock(calls.active_lock);
        taken.swap(calls.active);
    }
    lib::app_hooks().show_recording_in_tray(app, std::nullopt, false);
    if (taken) taken->stop_flag->store(true);
    return taken.has_value();
}

lib::Status start_call_recording(Calls& calls, lib::App&, const std::string&, const std::string&, const CaptureTarget&,
                                 bool, const std::optional<nlohmann::json>&) {
    {
        std::lock_guard lock(calls.active_lock);
        if (calls.active) return lib::fail("запись уже идёт");
    }
    return lib::fail("запись созвонов в этой сборке недоступна");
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
