#pragma once
// The low-disk rule: a recording with video starts only when both the
// recording folder's volume and the data folder's volume hold 5 GB and five
// minutes of recording.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/app.h"
#include "screenrec/quality_preset.h"

namespace screenrec {

enum class Volume { Recordings, App };
// "Recordings" or "App": the log's and the view's word.
const char* volume_text(Volume volume);

// GB an hour: the video twice (screen and camera) and the sound tracks.
double recording_rate(const QualityPreset& preset);
// Minutes of recording in the free bytes, 2 GB kept in reserve.
double minutes_left(std::uint64_t free_bytes, const QualityPreset& preset);
// The first short volume; an unknown free space never counts as short.
std::optional<Volume> short_volume(std::optional<std::uint64_t> recordings_free, std::optional<std::uint64_t> app_free,
                                   const QualityPreset& preset);

// The mount point holding the path: the disk's name in the low-disk view.
std::string disk_label(const std::filesystem::path& path);

}  // namespace screenrec

namespace recwin {

// Shows the low-disk view in the recording window for the short volume.
void low_disk_view(lib::App& app, const std::string& phase, std::optional<double> minutes, screenrec::Volume volume);

}  // namespace recwin
