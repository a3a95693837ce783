#pragma once
// Saving the editor's defaults: the settings file, and from a recording the
// plug-in states and the background picture its settings point to.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_defaults {

// `key`: the recording being edited, or nothing, "" or ":defaults" for none.
// Error: the user's sentence.
lib::Status save_defaults(const std::optional<std::string>& key, const nlohmann::json& defaults);

}  // namespace video_defaults
