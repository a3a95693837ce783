#pragma once
// What a child process of the crash, display-loss and exit tests records: a
// call ("call"), the screen with its sound ("screen") into `videos`, or a
// call recorded with the screen's picture ("call_screen").
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "calls/recording_control.h"
#include "lib/app.h"
#include "lib/result.h"

namespace calltest {

inline lib::Status start_child_recording(calls::Calls& calls, lib::App& app, const std::string& kind,
                                         const char* videos) {
    if (kind != "screen" && kind != "call_screen")
        return calls::start_call_recording(calls, app, "Zoom", "zoom", calls::CaptureTarget::audio(), true,
                                           std::nullopt);
    calls::CaptureTarget screen;
    screen.kind = calls::CaptureTarget::Kind::Screen;
    const nlohmann::json options = {{"dir", videos ? videos : ""},
                                    {"camera_device", nullptr},
                                    {"quality", "low"},
                                    {"video", true},
                                    {"mic", true},
                                    {"system_audio", true}};
    if (kind == "call_screen") return calls::start_call_recording(calls, app, "Zoom", "zoom", screen, true, options);
    return calls::start_call_recording(calls, app, "Экран", "", screen, false, options);
}

}  // namespace calltest
