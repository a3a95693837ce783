#pragma once
// What the user is told when an ffmpeg run that writes beside a video fails:
// its work files (scripts, graphs, lists) and its error output, in three
// fixed texts. Exports and filtered tracks share them.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ffmpeg {

inline constexpr const char* kDiskFull = "Кончилось место на диске.";
inline constexpr const char* kVideoFolderReadOnly = "В папку с роликом нельзя писать.";
inline constexpr const char* kFfmpegFailed = "FFmpeg остановился с ошибкой. Подробности — в журнале.";

// One of the three fixed texts for ffmpeg's error output.
const char* ffmpeg_error_text(std::string_view output);

// Writes a file of the work folder; its failure is a user text (disk full or not writable).
lib::Status write_work_file(const std::filesystem::path& work, const std::string& name, std::string_view bytes);

}  // namespace ffmpeg
