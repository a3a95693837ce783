#pragma once
// Bug reports: screenshots checked before they are attached, a local copy in
// "bugreports" of the data folder, and the upload to the maker's service.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace feedback {

inline constexpr std::size_t kMaxScreenshots = 5;
inline constexpr std::uint64_t kMaxScreenshotBytes = 20971520;   // 20 MiB each
inline constexpr std::uint64_t kMaxScreenshotsBytes = 52428800;  // 50 MiB together
inline constexpr std::size_t kMaxReportChars = 20000;

// At most five existing PNG, JPEG, WebP or BMP files (by extension and by their
// first bytes), each at most 20 MiB and together at most 50 MiB.
lib::Status check_screenshots(const std::vector<std::string>& paths);

// Writes the local copy, then uploads it: {sent, error}. A failed upload is no
// error: `sent` is false, and the answer names the copy's `folder` and whether
// it could be `opened` in the file manager.
lib::Result<nlohmann::json> send_bug_report(const std::string& text, bool include_logs,
                                            const std::vector<std::string>& screenshots);

}  // namespace feedback
