#include "platform/trash.h"

#include <gio/gio.h>

namespace platform {

lib::Status move_to_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string text = "Система не переместила файл в Корзину (код " + std::to_string(error ? error->code : 0) + ")";
    if (error) {
        text += std::string(": ") + error->message;
        g_error_free(error);
    }
    return lib::fail(text);
}

}  // namespace platform
