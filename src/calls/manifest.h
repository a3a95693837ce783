#pragma once
// The video part of a recording: its work files with their timing and the
// finished video's path. It lives as keys of the recording's history entry;
// after a crash it is rebuilt from those keys and the files still on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace calls {

struct RecordedSegment {
    std::uint32_t n = 1;
    std::int64_t at_ms = 0;
    std::optional<std::int64_t> video_ms;
    std::filesystem::path path;
};

struct WorkTrack {
    std::filesystem::path path;
    std::int64_t lead_ms = 0;  // positive: starts after the video
    std::uint16_t channels = 1;
};

struct CameraPlan {
    std::vector<RecordedSegment> segments;
    std::string device;
    std::int64_t offset_ms = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct FinishBlock {
    std::optional<std::uint64_t> failed_at_ms;
    std::string reason;
    std::string id;
    nlohmann::json chain;
};

struct RecordingManifest {
    std::optional<FinishBlock> finish_block;
    std::filesystem::path video_work_file;
    std::vector<RecordedSegment> segments;
    std::filesystem::path output_path;
    std::optional<WorkTrack> mic;
    std::optional<WorkTrack> sys;
    std::optional<CameraPlan> camera;
    std::optional<std::filesystem::path> clean_mic_file;
    std::int64_t audio_end_ms = 0;
    bool separate_tracks = true;
    bool one_file = false;
};

}  // namespace calls

namespace recovery {

// The manifest of `file` from its history entry and the work files on disk;
// nothing when the clip cannot be rebuilt. A camera part that cannot be
// rebuilt has its work files deleted.
std::optional<calls::RecordingManifest> read_manifest(const nlohmann::json& entry, const std::filesystem::path& file);

// Removes the video and camera work files and the two 48 kHz tracks.
void delete_work_files(const std::filesystem::path& file);

}  // namespace recovery
