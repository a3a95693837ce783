#pragma once
// Recordings and the side files that travel with them.
#include <array>
#include <filesystem>

namespace record_files {

// A recording found by its history key.
struct ResolvedRecording {
    std::filesystem::path path;
    // The folder holding `path` is to be created before material is copied in.
    bool create_folder = false;
};

// Hidden work folder beside a recording.
inline constexpr const char* kWorkDirName = ".velmora";

// The side files of a recording, beside it: <stem>.sys.m4a, .mic.m4a,
// .camera.mp4 and .camera.json, in this order. Touches no file.
std::array<std::filesystem::path, 4> track_names(const std::filesystem::path& recording);

// Moves the side files lying next to a recording into its hidden work folder;
// failures are logged and the other files are still tried.
void migrate_track_files(const std::filesystem::path& recording);

}  // namespace record_files
