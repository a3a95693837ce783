#pragma once
// The files of the user's disk that pages may load through the asset address.
// Empty at start; a command adds one file at a time. Entries are exact canonical
// paths: a folder grants nothing below it, and a link is resolved before both
// adding and checking.
#include <filesystem>
#include <optional>

#include "lib/result.h"

namespace shell {

// Adds one existing file; an error when it cannot be resolved.
lib::Status allow_asset(const std::filesystem::path& path);

// The canonical path when `path` resolves to a file of the scope, else nothing.
std::optional<std::filesystem::path> asset_in_scope(const std::filesystem::path& path);

// Empties the scope (tests).
void clear_asset_scope();

}  // namespace shell
