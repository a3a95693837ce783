#pragma once
#include <filesystem>

namespace paths {

// The per-user data folder: $XDG_DATA_HOME/Velmora (default ~/.local/share/Velmora).
// Worked out on every call and never created here.
std::filesystem::path data_dir();

// Where the key that seals stored secrets lives when no Secret Service answers.
std::filesystem::path protect_key_file();

}  // namespace paths
