#pragma once
#include <filesystem>
#include <optional>

namespace platform {

// Absolute path of the running executable, if the system tells it.
std::optional<std::filesystem::path> executable_path();
// Logical processors online; 0 when unknown.
unsigned logical_processors();

}  // namespace platform
