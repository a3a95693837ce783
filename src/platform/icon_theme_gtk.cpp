/*
 * Loads an icon through GdkPixbuf and returns it as packed RGBA rows. An absolute path is decoded
 * directly; any other name is looked up in a new GtkIconTheme, whose search path is built from the
 * environment on every call. Both routes end in pixels_of, which takes over the pixbuf and turns a
 * null one into nullopt.
 */
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/icon_theme.h"

namespace platform {

namespace {

// Where the desktop looks for icons, in its order: the user's icons (both
// folders), then each data folder's icon themes and its unthemed pixmaps.
std::vector<std::string> icon_folders() {
    std::vector<std::string> folders;
    const char* user = std::getenv("HOME");
    // An empty XDG_DATA_HOME counts as unset. Without HOME as well, no user folder is listed.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        folders.push_back(std::string(home) + "/icons");
    else if (user)
        folders.push_back(std::string(user) + "/.local/share/icons");
    if (user) folders.push_back(std::string(user) + "/.icons");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');) {
        // "/a::/b" yields folders for /a and /b only; the empty part would otherwise become
        // "/icons" at the root.
        if (dir.empty()) continue;
        folders.push_back(dir + "/icons");
        folders.push_back(dir + "/pixmaps");
    }
    return folders;
}

// Consumes the caller's reference to `loaded` on every path.
std::optional<IconPixels> pixels_of(GdkPixbuf* loaded) {
    if (!loaded) return std::nullopt;
    // Either branch yields a reference separate from the one dropped next: a second one on the
    // same pixbuf, or a new copy with an alpha channel.
    GdkPixbuf* rgba =
            gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded) : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!rgba) return std::nullopt;
    IconPixels icon;
    icon.width = gdk_pixbuf_get_width(rgba);
    icon.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* data = gdk_pixbuf_read_pixels(rgba);
    if (icon.width < 1 || icon.height < 1 || gdk_pixbuf_get_n_channels(rgba) != 4 ||
        gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
        g_object_unref(rgba);
        return std::nullopt;
    }
    // Rows are copied one by one because the stride may exceed width * 4, and the last row may
    // lack that padding.
    icon.rgba.reserve(static_cast<std::size_t>(icon.width) * 4 * icon.height);
    for (int y = 0; y < icon.height; ++y)
        icon.rgba.insert(icon.rgba.end(), data + static_cast<std::ptrdiff_t>(y) * stride,
                         data + static_cast<std::ptrdiff_t>(y) * stride + icon.width * 4);
    g_object_unref(rgba);
    return icon;
}

}  // namespace

std::optional<IconPixels> load_icon(const std::string& icon, int size) {
    if (icon.empty()) return std::nullopt;
    // The image keeps its proportions within the square: 200 × 100 at size 48 becomes 48 × 24.
    if (icon.front() == '/') return pixels_of(gdk_pixbuf_new_from_file_at_size(icon.c_str(), size, size, nullptr));
    GtkIconTheme* theme = gtk_icon_theme_new();
    const auto folders = icon_folders();
    std::vector<const gchar*> paths;
    // These pointers borrow from `folders`, which must stay unchanged until the search path is
    // set.
    for (const auto& f : folders) paths.push_back(f.c_str());
    gtk_icon_theme_set_search_path(theme, paths.data(), static_cast<gint>(paths.size()));
    GdkPixbuf* loaded = gtk_icon_theme_load_icon(theme, icon.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
    // Many entries name their icon with the image's extension ("foo.png"),
    // which the desktop forgives.
    for (const char* ext : {".png", ".svg", ".xpm"})
        if (!loaded && icon.size() > std::strlen(ext) && icon.ends_with(ext))
            loaded = gtk_icon_theme_load_icon(theme, icon.substr(0, icon.size() - std::strlen(ext)).c_str(), size,
                                              GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
    g_object_unref(theme);
    return pixels_of(loaded);
}

}  // namespace platform
