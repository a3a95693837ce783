#pragma once
// The log-on entry: an XDG autostart file that starts the program with
// "--autostart".
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"

namespace autostart {

inline constexpr const char* kArg = "--autostart";

// $XDG_CONFIG_HOME/autostart/velmora.desktop.
std::filesystem::path entry_path();

// Enabled when the entry exists.
lib::Result<bool> is_enabled();
// Writes the entry for the running executable, or for `exe`.
lib::Status enable();
lib::Status enable(const std::filesystem::path& exe);
lib::Status disable();

// The entry's command line (its Exec value), when there is one.
std::optional<std::string> entry_command();

// Brings an enabled entry of this executable that lacks "--autostart" up to date.
void rewrite_run_key();
// The same for a given executable path (tests).
void rewrite_run_key(const std::optional<std::filesystem::path>& exe);

}  // namespace autostart
