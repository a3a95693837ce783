#pragma once
// The files of a recording the history menu opens or shows: its video and
// its exports, named by a selector ("video", "export:<n>").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace record_files {

inline constexpr const char* kFileGone = "Файла нет на месте — его переместили или удалили.";

// The entry's "video" when it exists and is not a folder.
std::optional<std::filesystem::path> record_video_path(std::string_view key);

// The most an export list (ten paths) may hold.
inline constexpr std::uint64_t kExportListFileLimit = 1 << 20;

// "<stem>.exports.json" beside a call recording's WAV.
std::filesystem::path export_list_path(const std::filesystem::path& wav);

// The existing exported files of a call recording, in list order (newest first).
std::vector<std::filesystem::path> list_exports(std::string_view key);

// {video: the video's file name or null, exports: the existing exports' names}.
nlohmann::json file_names(std::string_view key);

std::optional<std::filesystem::path> open_target(std::string_view key, std::string_view what);

// Shows the selected file in the file manager.
lib::Status reveal_target(std::string_view key, std::string_view what);

// Opens a video or an export in its default program.
lib::Status open_record_file(std::string_view key, std::string_view what);

}  // namespace record_files
