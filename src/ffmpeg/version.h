#pragma once
// Where ffmpeg's command line differs between the releases the program
// meets (Debian 12 ships 5.1), the form is picked here by the binary's
// version, in one place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ffmpeg {

// The major version from the first line of "ffmpeg -version"
// ("ffmpeg version 5.1.9-0+deb12u1…" → 5, "ffmpeg version n7.1…" → 7);
// nothing for development builds that carry no number.
std::optional<int> parse_major_version(std::string_view version_output);

// The binary's major version, asked once per path for the life of the process.
std::optional<int> major_version(const std::filesystem::path& ffmpeg);

// The arguments that read a filter graph from a file: "-/filter_complex FILE"
// from ffmpeg 7 on, "-filter_complex_script FILE" before (that option was
// removed later). A build of unknown version gets the newer form.
std::vector<std::string> filter_script_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& script);

}  // namespace ffmpeg
