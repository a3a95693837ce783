/*
 * Passes the path to the platform layer and returns its status unchanged.
 */
#include "shell/opener.h"

#include "platform/opener.h"

namespace shell {

lib::Status open_in_explorer(const std::filesystem::path& path) { return platform::open_path(path); }

}  // namespace shell
