#pragma once
// A recording's separate sound tracks cut out of its video into the hidden
// work folder, the camera side file, and the short ffmpeg runs they need.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "record_files/record_files.h"

namespace record_files {

// Creates the hidden work folder beside `video` (dot-named, so hidden on Linux).
lib::Result<std::filesystem::path, std::error_code> ensure_work_dir(const std::filesystem::path& video);

// (system sound, microphone): "<stem>.sys.m4a" and "<stem>.mic.m4a" in the work folder.
std::pair<std::filesystem::path, std::filesystem::path> audio_track_paths(const std::filesystem::path& video);

// ".<track file name>.part" in the work folder.
std::filesystem::path track_part_path(const std::filesystem::path& work, const std::filesystem::path& track);

// Nothing for a video with fewer than three audio streams; the tracks are cut
// (streams copied) only while one of them is missing or empty. Error: one text.
lib::Result<std::optional<std::pair<std::filesystem::path, std::filesystem::path>>> extract_tracks(
        const std::filesystem::path& video);

// ffmpeg with "-hide_banner -nostdin -v error -y" and `args` in `cwd`, at most
// a minute. Error: "FFmpeg не запустился: …", "FFmpeg не уложился в минуту", or
// the exit status with the first 400 characters of its error output.
lib::Status run_ffmpeg_simple(const std::filesystem::path& ffmpeg, const std::filesystem::path& cwd,
                              const std::vector<std::string>& args);

// The camera side file's one line: {"v":1,"w":W,"h":H,"offset_ms":O,"device":D};
// a device name that is not UTF-8 is written empty.
std::string camera_info_text(const CameraInfo& info);
// Writes that line whole or not at all.
lib::Result<void, std::error_code> write_camera_info(const std::filesystem::path& side_file, const CameraInfo& info);

}  // namespace record_files
