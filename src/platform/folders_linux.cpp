/*
 * Looks up the user's special folders through GLib and the home folder through the environment,
 * treating unset and empty alike as none.
 */
#include <glib.h>

#include <cstdlib>

#include "platform/folders.h"

namespace platform {

std::optional<std::filesystem::path> user_dir(UserDir which) {
    const auto kind = which == UserDir::Desktop  ? G_USER_DIRECTORY_DESKTOP
                      : which == UserDir::Videos ? G_USER_DIRECTORY_VIDEOS
                                                 : G_USER_DIRECTORY_DOCUMENTS;
    const char* dir = g_get_user_special_dir(kind);
    if (!dir || !*dir) return std::nullopt;
    // The path copies the text: GLib owns the returned string, and it must not be freed here.
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

}  // namespace platform
