#pragma once
// The file-manager verbs: desktop entries that start the program with
// "--ctx <action> <file>" for media files.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"

namespace context_menu {

// The media extensions the verbs cover (19 video, 9 audio).
inline constexpr int kExtensionCount = 28;

// $XDG_DATA_HOME/applications/velmora-transcribe.desktop (audio and video) and
// velmora-compress.desktop (video only).
std::filesystem::path transcribe_entry_path();
std::filesystem::path compress_entry_path();

// Writes both entries for the running executable, or for `exe`; returns the
// number of extensions covered.
lib::Result<int> install();
lib::Result<int> install(const std::filesystem::path& exe);

// The entry that covers ".mp4" exists.
bool is_installed();

// Removes both entries; failures are ignored.
void remove();

// Rewrites installed verbs so they point at the running executable, unless it
// runs from a build output folder.
void refresh();
// The same for a given executable path (tests).
void refresh(const std::optional<std::filesystem::path>& exe);

// A path with a "target" component followed later by "release" or "debug" (any case).
bool is_build_output(const std::filesystem::path& exe);

}  // namespace context_menu
