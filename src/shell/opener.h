#pragma once
#include <filesystem>

#include "lib/result.h"

namespace shell {

// Opens a folder in the file manager; does not wait for it.
lib::Status open_in_explorer(const std::filesystem::path& path);

}  // namespace shell
