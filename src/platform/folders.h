#pragma once
#include <filesystem>
#include <optional>

namespace platform {

enum class UserDir { Desktop, Videos, Documents };

// The user's folder of that kind from the XDG user dirs, when one is set.
std::optional<std::filesystem::path> user_dir(UserDir which);
// $HOME, when set and not empty.
std::optional<std::filesystem::path> home_dir();

}  // namespace platform
