#include "calls/recording_control.h"

#include "lib/app_hooks.h"

namespace calls {

std::optional<std::pair<std::string, std::string>> current_status(Calls& calls) {
    std::lock_guard lock(calls.detected_lock);
    return calls.detected;
}

bool stop_call_recording(Calls& calls, lib::App& app) {
    std::shared_ptr<ActiveRecording> taken;
    {
        std::lock_guard lock(calls.recording_lock);
        taken.swap(calls.recording);
    }
    lib::app_hooks().show_recording_in_tray(app, std::nullopt, false);
    return taken != nullptr;
}

lib::Status start_call_recording(Calls& calls, lib::App&, const std::string&, const std::string&,
                                 const std::optional<std::string>&, bool, const std::optional<nlohmann::json>&) {
    {
        std::lock_guard lock(calls.recording_lock);
        if (calls.recording) return lib::fail("запись уже идёт");
    }
    return lib::fail("запись созвонов в этой сборке недоступна");
}

bool recording_paused(Calls& calls) {
    std::lock_guard lock(calls.recording_lock);
    // Pause intervals belong to the recording record; none is paused without one.
    return false;
}

lib::Status set_paused(Calls& calls, lib::App&, bool) {
    std::lock_guard lock(calls.recording_lock);
    if (!calls.recording) return lib::fail("Запись не идёт.");
    return {};
}

}  // namespace calls
