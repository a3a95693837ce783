#pragma once
#include <filesystem>
#include <optional>

#include "config/config.h"
#include "lib/result.h"

namespace screenrec {

// The default recording folder: <Videos>/Velmora, else $HOME/Videos/Velmora,
// else /Velmora. Never fails and never creates the folder.
std::filesystem::path default_recording_dir();

// The same rule over given folders (either may be unknown).
std::filesystem::path recording_dir_from(const std::optional<std::filesystem::path>& videos,
                                         const std::optional<std::filesystem::path>& home);

// The folder recordings are saved in: recording.dir (trimmed) or the default,
// which alone is created when missing. Checked to be absolute without "%" or
// "://", an existing folder and writable. Failures are texts for the user.
lib::Result<std::filesystem::path> recording_dir(const config::Config& settings);

// The folder named by recording.dir when one is chosen, else the default; unchecked.
std::filesystem::path configured_recording_dir(const config::Config& settings);

// Same folder step by step: repeated and trailing separators and "." steps do not count.
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace screenrec

namespace screenrec {

// Checks the recording folder (as recording_dir) and opens it in the file
// manager. Error: the check's text or the opener's.
lib::Status open_recording_dir();

}  // namespace screenrec
