#pragma once
// Where the outside tools are: ffmpeg, ffprobe and yt-dlp. Looked for in the
// data folder's "bin" (where the program installs its own copies), then in the
// fixed folder tools/ffmpeg/bin beside the executable, then on the PATH; never
// in folders above the executable's nor in the current folder, where anyone
// who can drop a file would choose the program that runs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ffmpeg {

// Tools carry no extension on Linux.
inline constexpr std::string_view kExeSuffix = "";

// "ffmpeg" -> the tool's file name.
std::string tool_file_name(std::string_view base);

// The data folder's "bin": where downloaded tools are installed.
std::filesystem::path tools_dir();

// The first PATH folder holding the tool. Empty and relative PATH entries are
// skipped: they would make the current folder decide which program runs.
// Error: "<base> не найден в PATH".
lib::Result<std::filesystem::path> find_in_path(std::string_view base);

// The data folder's bin, then tools/ffmpeg/bin beside the executable, then PATH.
std::optional<std::filesystem::path> find_tool(std::string_view base);

// ffmpeg, or "ffmpeg не найден (ни data_dir/bin, ни tools/ffmpeg/bin, ни PATH)".
lib::Result<std::filesystem::path> locate();
// ffprobe beside the located ffmpeg (never from another place), or nothing.
// Probing runs this one, so both tools come from the same build.
std::optional<std::filesystem::path> ffprobe_path();
// ffprobe by the same search as ffmpeg (whether the tools are installed).
lib::Result<std::filesystem::path> locate_ffprobe();

// A media path as ffmpeg and ffprobe must receive it: "file:" and the absolute
// path, so a name that begins with "-" or looks like a protocol ("http:",
// "concat:", "subfile,,…") is always read as a local file.
std::string file_arg(const std::filesystem::path& path);

}  // namespace ffmpeg
