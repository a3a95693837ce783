#pragma once
#include <filesystem>

#include "lib/result.h"

namespace platform {

// Opens a file or folder in the user's default handler, without waiting for it.
lib::Status open_path(const std::filesystem::path& path);

}  // namespace platform
