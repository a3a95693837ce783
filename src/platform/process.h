#pragma once
#include <filesystem>
#include <optional>

namespace platform {

// Absolute path of the running executable, if the system tells it.
std::optional<std::filesystem::path> executable_path();
// Tests place the program elsewhere; nothing resets it but another call.
void set_executable_path_for_tests(std::optional<std::filesystem::path> path);
// Logical processors online; 0 when unknown.
unsigned logical_processors();

}  // namespace platform
