#include <gio/gio.h>

#include <filesystem>

#include "platform/desktop_opener.h"

namespace platform {
namespace {

lib::Status from_error(GError* error) {
    std::string text = error && error->message ? error->message : "неизвестная ошибка";
    if (error) g_error_free(error);
    return lib::fail(text);
}

}  // namespace

lib::Status open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return from_error(error);
    return {};
}

lib::Status reveal_item(const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return from_error(error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                                                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return {};
    // No file manager answers on the bus: open the folder that holds the file.
    const auto folder = std::filesystem::path(path).parent_path();
    gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!folder_uri) return from_error(error);
    const std::string text(folder_uri);
    g_free(folder_uri);
    return open_uri(text);
}

}  // namespace platform
