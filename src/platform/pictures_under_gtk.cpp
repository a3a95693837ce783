// Pictures under a page. The view paints its pixels over the window's buffer
// as they are, see-through ones included, so a handler run after it draws
// "under" what is there (DEST_OVER): the picture shows only where the page
// left a hole (its own shape, rounded corners and all), and whatever the page
// draws over the hole (controls, shades, a frame) stays over it. Last, the
// ground goes under everything left bare, so nothing of the window is ever
// see-through on the desktop.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/gtk_windows_linux.h"
#include "platform/webview.h"

namespace platform {
namespace {

struct Shown {
    PictureUnder picture;
    cairo_surface_t* surface = nullptr;
    int shows = 0;                 // since its clip last changed or the page opened its hole
    PixelBox renewed{0, 0, 0, 0};  // the clip when the view last started its picture anew
};

// The view's own picture starting anew moves a laid-out page by a pixel or
// so: a hole that moved less is where it was.
bool moved_away(const PixelBox& a, const PixelBox& b) {
    constexpr int kSlack = 2;
    return std::abs(a.x - b.x) > kSlack || std::abs(a.y - b.y) > kSlack || std::abs(a.w - b.w) > kSlack ||
           std::abs(a.h - b.h) > kSlack;
}

struct Under {
    GtkWidget* view = nullptr;
    GdkRGBA ground{0, 0, 0, 1};
    std::map<std::string, Shown> shown;

    ~Under() {
        for (auto& [id, s] : shown) cairo_surface_destroy(s.surface);
    }
};

constexpr const char* kKey = "vl-pictures-under";

Under* under_of(const std::string& label) {
    GtkWindow* window = gtk_window_of(label);
    return window ? static_cast<Under*>(g_object_get_data(G_OBJECT(window), kKey)) : nullptr;
}

int scale_of(const Under& u) { return std::max(1, gtk_widget_get_scale_factor(u.view)); }

// `box` of device pixels in the view's own units, rounded outwards.
GdkRectangle logical(const PixelBox& box, int scale) {
    const int x = box.x / scale;
    const int y = box.y / scale;
    return {x, y, (box.x + box.w + scale - 1) / scale - x, (box.y + box.h + scale - 1) / scale - y};
}

void redraw(const Under& u, const PixelBox& box) {
    if (box.w <= 0 || box.h <= 0) return;
    const auto r = logical(box, scale_of(u));
    gtk_widget_queue_draw_area(u.view, r.x, r.y, r.width, r.height);
}

bool covers(const PixelBox& a, const PixelBox& b) {
    return a.x <= b.x && a.y <= b.y && a.x + a.w >= b.x + b.w && a.y + a.h >= b.y + b.h;
}

// The view's picture of its page is kept by the web engine, which lays each
// update over what it had: a place of the page gone see-through keeps the
// pixels it last had there. A size of its own has the engine start that
// picture anew; held a quarter of a second, so that a busy page process has
// drawn it before the size comes back (sizes it has not drawn yet it skips).
constexpr guint kOwnSizeMs = 250;

void redraw_page_anew(GtkWidget* view) {
    if (g_object_get_data(G_OBJECT(view), "vl-own-size")) return;
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    a.height -= 1;
    gtk_widget_size_allocate(view, &a);
    g_object_set_data(G_OBJECT(view), "vl-own-size", GINT_TO_POINTER(1));
    g_timeout_add(
            kOwnSizeMs,
            [](gpointer data) -> gboolean {
                auto* held = static_cast<GtkWidget*>(data);
                g_object_set_data(G_OBJECT(held), "vl-own-size", nullptr);
                gtk_widget_queue_resize(held);
                g_object_unref(held);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(view));
}

gboolean draw_under(GtkWidget*, cairo_t* cr, gpointer data) {
    const auto& u = *static_cast<const Under*>(data);
    const double scale = scale_of(u);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    for (const auto& [id, s] : u.shown) {
        const auto& p = s.picture;
        cairo_save(cr);
        cairo_rectangle(cr, p.clip.x / scale, p.clip.y / scale, p.clip.w / scale, p.clip.h / scale);
        cairo_clip(cr);
        cairo_save(cr);
        cairo_translate(cr, p.at.x / scale, p.at.y / scale);
        // One to one but while a size is in motion (a zoom, a resize).
        if (p.at.w != p.width || p.at.h != p.height)
            cairo_scale(cr, static_cast<double>(p.at.w) / p.width, static_cast<double>(p.at.h) / p.height);
        cairo_set_source_surface(cr, s.surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        // Black only on the bars beside the picture: a pass over the
        // picture's own pixels again would cost as much as the picture.
        if (!covers(p.at, p.clip)) {
            cairo_rectangle(cr, p.clip.x / scale, p.clip.y / scale, p.clip.w / scale, p.clip.h / scale);
            cairo_rectangle(cr, p.at.x / scale, p.at.y / scale, p.at.w / scale, p.at.h / scale);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }
    // The ground where no picture is: each pass over a picture's pixels costs.
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(u.view), gtk_widget_get_allocated_height(u.view));
    for (const auto& [id, s] : u.shown) {
        const auto& c = s.picture.clip;
        cairo_rectangle(cr, c.x / scale, c.y / scale, c.w / scale, c.h / scale);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    gdk_cairo_set_source_rgba(cr, &u.ground);
    cairo_fill(cr);
    cairo_restore(cr);
    return FALSE;
}

}  // namespace

bool prepare_pictures_under(GtkWindow* window, GtkWidget* view, const std::string& ground) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)));
    if (!rgba) return false;
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    auto* u = new Under;
    u->view = view;
    if (!gdk_rgba_parse(&u->ground, ground.c_str())) u->ground = {0, 0, 0, 1};
    u->ground.alpha = 1;
    g_object_set_data_full(G_OBJECT(window), kKey, u, [](gpointer p) { delete static_cast<Under*>(p); });
    g_signal_connect_after(view, "draw", G_CALLBACK(draw_under), u);
    return true;
}

lib::Status show_picture_under(const std::string& label, const std::string& id, PictureUnder picture) {
    Under* u = under_of(label);
    if (!u) return lib::fail("окно " + label + " не рисует картинок под страницей");
    if (picture.wanted && !picture.wanted()) return {};
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0 ||
        picture.pixels->size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        return lib::fail("картинка не того размера");
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture.width);
    if (stride != picture.width * 4) return lib::fail("картинка не того размера");
    // Cairo only reads a source; the pixels live as long as the surface.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(picture.pixels->data()));
    cairo_surface_t* surface =
            cairo_image_surface_create_for_data(bytes, CAIRO_FORMAT_RGB24, picture.width, picture.height, stride);
    const double scale = scale_of(*u);
    cairo_surface_set_device_scale(surface, scale, scale);
    auto& s = u->shown[id];
    const auto before = s.picture.clip;
    // The page drew its own picture there since the view last started anew,
    // and it would stay under the hole.
    if (picture.opens) {
        s.shows = 0;
        s.renewed = {0, 0, 0, 0};
    }
    if (s.surface) cairo_surface_destroy(s.surface);
    s.surface = surface;
    s.picture = std::move(picture);
    if (before != s.picture.clip) {
        redraw(*u, before);
        s.shows = 0;
    }
    redraw(*u, s.picture.clip);
    // The page opens its hole, or moves it, once a picture is there for it:
    // by the next one, what was drawn there before must go.
    if (++s.shows == 2 && moved_away(s.picture.clip, s.renewed)) {
        s.renewed = s.picture.clip;
        redraw_page_anew(u->view);
    }
    return {};
}

lib::Status hide_picture_under(const std::string& label, const std::string& id) {
    Under* u = under_of(label);
    if (!u) return {};
    const auto it = u->shown.find(id);
    if (it == u->shown.end()) return {};
    const auto clip = it->second.picture.clip;
    cairo_surface_destroy(it->second.surface);
    u->shown.erase(it);
    redraw(*u, clip);
    return {};
}

}  // namespace platform
