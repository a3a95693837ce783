#pragma once
// What a child process of the crash and display-loss tests records: a call
// ("call"), or the screen with its sound ("screen") into `videos`.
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
    if (kind != "screen")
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
    return calls::start_call_recording(calls, app, "Экран", "", screen, false, options);
}

}  // namespace calltest
