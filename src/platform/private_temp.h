#pragma once
// The program's own temporary folder: ${TMPDIR:-/tmp}/velmora-<uid>, mode 0700.
// The shared temporary folder is writable by every user, so a folder of that
// name that is a link or belongs to someone else is not used; a fresh private
// folder is made instead.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "lib/result.h"

namespace platform {

lib::Result<std::filesystem::path, std::error_code> private_temp_dir();

// The folder private_temp_dir() would use, when it already exists as ours;
// creates nothing and never falls back to a shared folder. What lies there
// in someone else's name or as a link is nothing of ours: empty.
std::optional<std::filesystem::path> existing_private_temp_dir();

// A new, empty folder "<prefix>XXXXXX" inside private_temp_dir(), mode 0700.
lib::Result<std::filesystem::path, std::error_code> new_private_temp_folder(std::string_view prefix);

}  // namespace platform
