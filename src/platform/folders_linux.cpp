#include <glib.h>

#include <cstdlib>

#include "platform/folders.h"

namespace platform {

std::optional<std::filesystem::path> user_dir(UserDir which) {
    const char* dir = g_get_user_special_dir(which == UserDir::Desktop ? G_USER_DIRECTORY_DESKTOP
                                                                       : G_USER_DIRECTORY_VIDEOS);
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

}  // namespace platform
