#pragma once
// Pieces shared by the model-set downloads.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/result.h"
#include "models/download.h"

namespace models::detail {

// The asr folder of a repository id the page sent, checked and created.
lib::Result<std::filesystem::path> asr_folder_for(std::string_view repo);

// Whether the file is there and intact. A present file with a manifest row is
// verified; one that fails is moved aside by the check and counts as missing.
// Error: the check failed and the file is still there (unreadable, or it could
// not be moved aside).
lib::Result<bool> present_intact(const std::filesystem::path& target);

// One hub file through the verified download, address and digest from the
// manifest.
lib::Result<void, DownloadError> fetch_hub_file(std::string_view repo, std::string_view file,
                                                const std::filesystem::path& target, ProgressFn progress);

// min(1, received / announced), 0 when nothing was announced.
double fraction(std::uint64_t received, std::uint64_t announced);

// A progress figure: truncated toward zero, negative giving 0.
std::uint64_t figure(double value);

}  // namespace models::detail
