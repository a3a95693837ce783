#include <gio/gio.h>

#include <memory>

#include "platform/opener.h"

namespace platform {

lib::Status open_path(const std::filesystem::path& path) {
    // Through GIO and a file URI: the handler comes from the desktop's own
    // associations, never from a program name looked up in the current folder.
    GError* error = nullptr;
    std::unique_ptr<char, decltype(&g_free)> uri(
            g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error), g_free);
    if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        std::string message = error ? error->message : "неизвестная ошибка";
        if (error) g_error_free(error);
        return lib::fail("не удалось открыть " + path.string() + ": " + message);
    }
    return {};
}

}  // namespace platform
