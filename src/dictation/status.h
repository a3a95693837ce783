#pragma once
// The dictation status the pages show, and the two commands that change it.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/result.h"

namespace dictation {

// Built afresh from the settings and the live state; never fails.
nlohmann::json settings();

lib::Result<nlohmann::json> set_dictation_enabled(lib::App& app, bool enabled);
lib::Result<nlohmann::json> set_hotkey(lib::App& app, const std::string& which, const std::string& combo);

}  // namespace dictation
