#pragma once
// The files the main window's native Save dialog returned in this run: a
// save target the page names counts only when the user picked it there.
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Notes a save dialog's answer (a path text, or null when cancelled) of the window `label`.
void remember_save_answer(std::string_view label, const nlohmann::json& chosen);

// Whether the main window's Save dialog returned exactly this path.
bool is_save_answer(const std::filesystem::path& path);

}  // namespace shell
