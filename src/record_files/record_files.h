#pragma once
// Recordings and the side files that travel with them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace record_files {

// Hidden work folder beside a recording.
inline constexpr const char* kWorkDirName = ".velmora";

// The hidden work folder beside `video`, and the stem its work files take
// ("Запись" for a name without one, or one that is not UTF-8).
std::filesystem::path work_dir_of(const std::filesystem::path& video);
std::string work_stem(const std::filesystem::path& video);

// The side files of a recording, beside it: <stem>.sys.m4a, .mic.m4a,
// .camera.mp4 and .camera.json, in this order. Touches no file.
std::array<std::filesystem::path, 4> track_names(const std::filesystem::path& recording);

// Moves the side files lying next to a recording into its hidden work folder;
// failures are logged and the other files are still tried.
void migrate_track_files(const std::filesystem::path& recording);

// Moves the side files lying next to the recordings (videos, not camera tracks
// nor links) of `folder` into their hidden work folders and logs how many
// recordings had some. A folder that cannot be listed is left alone.
void gather_side_files(const std::filesystem::path& folder);

// The camera video and its side file in the hidden work folder beside `video`.
std::pair<std::filesystem::path, std::filesystem::path> camera_paths(const std::filesystem::path& video);

// The cleaned microphone track of `video` in its hidden work folder.
std::filesystem::path clean_mic_path(const std::filesystem::path& video);

struct CameraInfo {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::int64_t offset_ms = 0;
    std::string device;  // kept for the editor; the readers here only need the picture
};

// Nothing for a missing, large (over 4 KiB), malformed or out-of-range side file.
std::optional<CameraInfo> read_camera_info(const std::filesystem::path& side_file);

}  // namespace record_files
