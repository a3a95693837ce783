#pragma once
// Pieces of picking up a compression the previous run left unfinished.
#include <filesystem>
#include <optional>

namespace compress {

// Deletes a work file; logs the deletion, and a failure other than a missing
// file. Only for work files whose source is still there: otherwise the work
// file may be the only copy left.
void remove_partial(const std::filesystem::path& work);

// A work file as long as its source, less max(1 %, 2 s), is complete.
bool is_complete(double work_sec, double source_sec);

// The work file's finished name: "….part.mp4" → "….mp4"; nothing when the
// name is not text, has no folder or lacks the ending.
std::optional<std::filesystem::path> finished_name(const std::filesystem::path& work);

}  // namespace compress
