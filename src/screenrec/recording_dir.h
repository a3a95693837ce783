#pragma once
#include <filesystem>
#include <optional>

namespace screenrec {

// The default recording folder: <Videos>/Velmora, else $HOME/Videos/Velmora,
// else /Velmora. Never fails and never creates the folder.
std::filesystem::path default_recording_dir();

// The same rule over given folders (either may be unknown).
std::filesystem::path recording_dir_from(const std::optional<std::filesystem::path>& videos,
                                         const std::optional<std::filesystem::path>& home);

}  // namespace screenrec
