#pragma once
// Where plug-ins are installed, the walk that collects them, and the one gate
// every plug-in path from a page, project, job or chain passes before a host
// child is started for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace vst_host {

inline constexpr const char* kNotInFolders = "Плагин не найден в папке плагинов — выберите его заново.";
inline constexpr std::size_t kMaxFound = 2000;

// The user's own VST3 folder, ~/.vst3.
std::filesystem::path vst3_user_folder();
// ~/.vst3, then the system VST3 folders.
std::vector<std::filesystem::path> vst3_folders();
// The VST3 folders, then $VST_PATH's entries, ~/.vst, ~/.lxvst and the system
// VST2 folders; each folder once (by its real path).
std::vector<std::filesystem::path> plugin_folders();
// Tests move the system folders (/usr/lib/vst3 …) under another root.
void set_system_root_for_tests(std::optional<std::filesystem::path> root);

// Appends the plug-ins under `folder` (".vst3" entries and VST2 libraries of
// any machine), in path order, at most kMaxFound in all, four levels down.
void walk_plugins(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& found);

// The real path of a usable plug-in inside one of the folders, or kNotInFolders.
lib::Result<std::filesystem::path> resolve_plugin_path(const std::filesystem::path& path);

// Whether `path` lies strictly inside `folder` (both canonical), component by component.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vst_host
