#pragma once
// The session start of a recording with video: the recording folder, the
// low-disk rule, then the recording engine.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "config/config.h"
#include "lib/app.h"
#include "screenrec/low_disk.h"

namespace screenrec {

struct SessionOutcome {
    enum class Kind { Started, LowDisk, Failed };
    Kind kind = Kind::Started;
    Volume volume = Volume::Recordings;  // LowDisk
    std::string text;                    // Failed
};

using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Free bytes for the user on the path's volume (or what a test set).
std::optional<std::uint64_t> free_space_of(const std::filesystem::path& path);
// Tests stand in for the volumes; an empty probe asks the system again.
void set_free_space_for_tests(FreeSpaceProbe probe);

// The recording targets of a monitor, a window and a region.
calls::CaptureTarget monitor_recording(std::uint32_t monitor);
calls::CaptureTarget window_recording(std::uint32_t pid, std::uint64_t window);
calls::CaptureTarget region_recording(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

// The engine's options of a recording with video in this folder: the camera
// only outside calls and when its switch is on; a call always takes both
// sound sources.
nlohmann::json video_options(const config::Config& settings, const std::filesystem::path& folder,
                             const QualityPreset& preset, bool call);

SessionOutcome start_session(lib::App& app, const calls::CaptureTarget& target, const std::string& label,
                             const std::string& program, bool call, const FreeSpaceProbe& free_space = free_space_of);

}  // namespace screenrec
