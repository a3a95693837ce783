#pragma once
// The human-readable copy of a transcript, the file that holds it and the
// name such a file gets.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "transcript/utterance.h"

namespace transcript {

// Whole seconds as "MM:SS", or "HH:MM:SS" from an hour on; negative or NaN is 0.
std::string time_text(float seconds);

// Title, duration, then the lines in start order with a heading at every
// change of speaker (or a time stamp at most once a minute without speakers).
std::string render_markdown(const std::vector<Utterance>& lines, const std::vector<std::string>& names,
                            std::string_view title, float duration_sec);

// The last component of a path up to its last dot, when it is valid UTF-8.
std::optional<std::string> source_stem(std::string_view source);

// The options the pages send with an export.
struct ExportOptions {
    std::string title;
    float duration_sec = 0.0f;
    bool with_timecodes = false;
    std::optional<std::string> summary;
};

// An object with "title", "durationSec", "withTimecodes" and optional
// "summary", or the same four as an array; the error is the reader's message.
lib::Result<ExportOptions> read_export_options(const nlohmann::json& value);

}  // namespace transcript

namespace sinks {

inline constexpr const char* kDefaultNaming = "{date} · {name}";

// Longest base name (before ".md") a copy gets, in characters and in bytes;
// leaves room for a " (n)" suffix within the file system's name limit.
inline constexpr std::size_t kMaxNameChars = 180;
inline constexpr std::size_t kMaxNameBytes = 200;

// Rewrites the Markdown of the lines at `target` atomically (a copy the
// program made); the title is the source's file stem ("transcript" without
// one). Returns the target.
lib::Result<std::filesystem::path, std::error_code> write_markdown(const std::filesystem::path& target,
                                                                   std::string_view source,
                                                                   const std::vector<transcript::Utterance>& lines,
                                                                   const std::vector<std::string>& names,
                                                                   float duration_sec);

// The file name of a new copy from the naming template ({date}, {time},
// {name}), made safe as one file name and ending in ".md".
std::string render_file_name(std::string_view source, std::string_view naming);

// Writes a new copy into `folder` under `name`, else "name (n).md", never in
// an existing file's place. Returns the path written.
lib::Result<std::filesystem::path, std::error_code> write_new_markdown(const std::filesystem::path& folder,
                                                                       std::string_view name, std::string_view source,
                                                                       const std::vector<transcript::Utterance>& lines,
                                                                       const std::vector<std::string>& names,
                                                                       float duration_sec);

}  // namespace sinks
