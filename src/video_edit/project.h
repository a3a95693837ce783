#pragma once
// The editor's project beside a recording: opening it with everything the
// page needs, saving it with its version guard, and the recording's cursor
// trail and camera track.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_edit {

inline constexpr std::size_t kMaxProjectBytes = 1048576;

// The reply of `video_project_get`.
lib::Result<nlohmann::json> open_project(std::string_view key);

lib::Status save_project(std::string_view key, const nlohmann::json& project);

// The whole cursor trail, or "" when there is none to show.
lib::Result<std::string> read_cursor(std::string_view key);

// {path, w, h, offset_ms} of the camera track, or null.
lib::Result<nlohmann::json> camera_info(std::string_view key);

}  // namespace video_edit
