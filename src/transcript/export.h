#pragma once
// A transcript written to a file of the user's choosing: plain text, the
// Markdown copy, SubRip subtitles, or the summary alone.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "transcript/markdown.h"
#include "transcript/utterance.h"

namespace transcript {

inline constexpr const char* kNothingToExport = "нечего экспортировать";

// The file's text for a format ("txt", "md", "srt", "summary-md"), summary
// included where the format carries one. Errors: "формат <fmt> не поддержан",
// "нечего экспортировать".
lib::Result<std::string> export_text(std::string_view fmt, const std::vector<Utterance>& lines,
                                     const std::vector<std::string>& names, const ExportOptions& options);

// `path` as written: unchanged when its extension already is the format's
// (any letter case), else with "." and the format's extension added.
std::filesystem::path export_path(const std::filesystem::path& path, std::string_view fmt);

// Builds the text and replaces the file with it atomically; the path written.
// Nothing is touched when the format or the content is refused.
lib::Result<std::filesystem::path> export_transcript(std::string_view fmt, const std::filesystem::path& path,
                                                     const std::vector<Utterance>& lines,
                                                     const std::vector<std::string>& names,
                                                     const ExportOptions& options);

}  // namespace transcript
