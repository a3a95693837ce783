#pragma once
// The video compression step of a file job: a smaller MP4 copy beside the
// source, scaled to a target height, with progress as `job:stage` "compress".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "lib/app.h"
#include "pipeline/failure.h"

namespace jobs {

struct Compressed {
    std::filesystem::path path;
    std::string label;  // the encoder that made it
};

// Nothing when nothing was done: not wanted, not a video, or itself a
// compression output. A failure is logged with ffmpeg's own words and comes
// back as "сжатие не удалось: " and its reason in the user's words, for the
// caller to tell. `Cancelled` when the job's cancel flag or the program's
// exit stopped it; the journal entry then stays only on exit.
pipeline::Result<std::optional<Compressed>> compress_video(lib::App& app, const config::Config& settings,
                                                           const std::filesystem::path& source, const std::string& key,
                                                           bool wanted, std::uint32_t height,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel);

// `job:stage` {key, stage: "compress", pct}; pct null when not finite.
void emit_compress_stage(lib::App& app, const std::string& key, float pct);

// Writes "compressed_source_bytes", "compress_tech" and, with a positive
// duration and elapsed time, "compress_speed" into the job's result.
void compress_result_fields(nlohmann::json& result, const std::filesystem::path& source, const std::string& label,
                            double duration_sec, double elapsed_sec);

bool is_compression_output(const std::filesystem::path& path, std::string_view suffix);

}  // namespace jobs
