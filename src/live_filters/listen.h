#pragma once
// Hearing a chain before it is applied: the test takes of the recording
// defaults, and short listening clips of a track rendered through a chain.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "live_filters/chain.h"

namespace live_filters {

// "<data>/work/filter-test/<track>.wav".
std::filesystem::path filter_test_dir(const std::string& track);

// Writes exactly `frames` frames of 48 kHz float samples: the captured ones,
// then silence. Error: "Проверка не записалась: …".
lib::Status write_test_recording(std::uint64_t frames, const std::string& track, std::span<const float> samples,
                                 std::uint16_t channels);

// "<data>/work/filter-preview-<pid>"; nothing is created.
std::filesystem::path listen_dir();

// Puts `flag` into the process-wide slot of the newest clip and raises the flag it replaces.
void take_listen_slot(std::shared_ptr<std::atomic<bool>> flag);

std::string listen_dir_error(const std::error_code& error);
std::string listen_clip_error(const std::error_code& error);

struct ListenClip {
    std::string name;
    std::filesystem::path path;
};

struct ListenRequest {
    std::filesystem::path ffmpeg, run_dir;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::filesystem::path media;
    std::uint64_t stream = 0;
    std::int32_t channels = 2;
    std::uint64_t start_ms = 0, length_ms = 0;
    std::vector<AudioFilter> filters;
    std::filesystem::path state_base;
    std::string track;
};

// A clip in the run folder, or a reply for the page ({"cancelled": true} or
// {"error", "id"}). Error: a user text.
using ListenOutcome = std::variant<ListenClip, nlohmann::json>;
lib::Result<ListenOutcome> render_listen_clip(const ListenRequest& request);

// Keeps the 8 newest "preview-…" files of the folder; touches nothing else.
void prune_listen_dir(const std::filesystem::path& dir);

}  // namespace live_filters
