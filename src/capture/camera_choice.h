#pragma once
// The camera the panel records beside the screen ("recording.camera_device").
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/result.h"

namespace capture {

// {"devices": [{"name"}], "picked": the stored camera when listed, else the
// first one, else ""}; `refresh` lists the cameras afresh.
nlohmann::json camera_devices_json(bool refresh);
// Stores a listed camera and tells the main window ("recording:prefs").
// Errors: "такой камеры нет", the settings' text.
lib::Status choose_camera(lib::App& app, const std::string& name);

}  // namespace capture
