#pragma once
// The editor's files beside a recording's base file: "<stem>.<suffix>" in its
// folder, and copies that are either whole or absent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace video_edit {

// The picture extensions, in the order lookups try them.
inline constexpr std::string_view kPictureExts[] = {"png", "jpg", "jpeg", "webp", "bmp"};

// The base path's stem as text ("rec" without one or for one that is not
// UTF-8), cut short where the editor's files would not fit its folder.
std::string work_stem(const std::filesystem::path& base);
std::filesystem::path work_file(const std::filesystem::path& base, std::string_view suffix);

std::filesystem::path project_path(const std::filesystem::path& base);
std::filesystem::path cursor_log_path(const std::filesystem::path& base);
std::filesystem::path bg_name(const std::filesystem::path& base, std::string_view ext);

// The first background copy that is a regular file, with its extension.
std::optional<std::pair<std::filesystem::path, std::string>> bg_file_name(const std::filesystem::path& base);

bool is_music_copy_name(std::string_view name);
// The music copies beside `base`, sorted by path.
std::vector<std::filesystem::path> music_copies(const std::filesystem::path& base);

// The plug-in filter ids of the mic, sys and mix chains, in order, duplicates kept.
std::vector<std::string> vst_filter_ids(const nlohmann::json& settings);

// Copies a regular file through "<target without extension>.part" and renames
// it into place; every failure is silent.
void copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace video_edit
