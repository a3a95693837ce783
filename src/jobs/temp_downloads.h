#pragma once
// The program's temporary download folder: where link jobs put the media they
// fetch, each job in a folder of its own.
#include <chrono>
#include <filesystem>

#include "lib/result.h"

namespace jobs {

// Entries older than this are removed at start-up.
inline constexpr std::chrono::hours kTempDownloadAge{24};

// "downloads" in the program's private temporary folder (not created here).
lib::Result<std::filesystem::path> temp_downloads_dir();

// Creates a fresh, empty folder for one download inside temp_downloads_dir().
lib::Result<std::filesystem::path> new_download_folder();

// Removes the entries of the download folder last changed more than
// kTempDownloadAge ago; errors are ignored.
void clean_temp_downloads();

}  // namespace jobs
