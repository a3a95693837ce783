#pragma once
// The encoder rows a compression tries, and the names of its files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace compress {

struct EncoderRow {
    std::string name;  // as ffmpeg lists it
    std::vector<std::string> args;
    std::string label;  // for logs, messages and the history
};

// The hardware rows for a codec setting ("av1", "h264"; anything else H.265).
std::vector<EncoderRow> hardware_rows(std::string_view codec);
EncoderRow cpu_row();

// compression.suffix trimmed, "_compressed" when missing or blank.
std::string output_suffix(const config::Config& settings);
// compression.codec when exactly "av1", "h264" or "h265", else "h265".
std::string codec_setting(const config::Config& settings);

// A suffix fit to sit inside a file name: at most 80 characters, not ending
// in ".", only letters, digits, blanks and "()-._".
bool suffix_allowed(std::string_view suffix);

// The source is a video by its extension.
bool is_video_source(const std::filesystem::path& path);

// An output or work file of a compression with this suffix:
// "{stem}{suffix}.mp4", "{stem}{suffix} (n).mp4", any name with a ".part" piece.
bool is_compression_output(const std::filesystem::path& path, std::string_view suffix);

// libx264/libx265: logical processors minus one, within 1..4; else "0".
std::string thread_count(const std::vector<std::string>& args, unsigned processors);

}  // namespace compress
