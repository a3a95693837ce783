#pragma once
// What shows a recording while it runs: the tray, the call pill and the
// camera bubble; put up at the start and taken down at the stop and the end.
#include "config/config.h"
#include "lib/app.h"

namespace calls {

// The tray names the recording, the call pill shows (beside the recorded
// region for a picture, unless the settings keep an audio call in the tray)
// and the camera bubble shows the recording's camera or its standby ends.
void show_recording_indicators(lib::App& app, const config::Config& settings, const std::string& label, bool picture,
                               bool camera);

// The tray goes idle, the region frame closes and the camera bubble goes
// unless it stands by for the capture panel.
void take_down_indicators(lib::App& app);

}  // namespace calls
