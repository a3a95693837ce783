// Placement, visibility and input shapes of web windows, and the monitors
// with their work areas, in physical pixels (GDK's own units times its scale).
// Our headers first: Xlib defines "Status" as a macro.
#include "platform/gtk_windows_linux.h"
#include "platform/webview.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Status

#include <algorithm>
#include <iterator>
#include <vector>

namespace platform {
namespace {

lib::Status no_window(const std::string& label) { return lib::fail("окно " + label + " не найдено"); }

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

PixelBox physical(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// A shape is kept on the window under its key and set again whenever the
// window is mapped: a window manager takes the shape it finds then.
struct ShapeKind {
    int x_kind;            // ShapeInput or ShapeBounding
    const char* key;       // the rectangles kept on the window
    const char* hook_key;  // the map hook is connected
};
constexpr ShapeKind kInputShape{ShapeInput, "vl-input-shape", "vl-input-shape-hook"};
constexpr ShapeKind kVisibleShape{ShapeBounding, "vl-visible-shape", "vl-visible-shape-hook"};

// The box a window was last asked to take (GDK's units), and when.
struct AskedBox {
    PixelBox box;
    gint64 at_us = 0;
};
constexpr const char* kAskedKey = "vl-asked-box";
// Longer than a busy window manager takes to carry out a move and resize; a
// window kept elsewhere (a window manager that holds it on the screen) is
// reported where it is after that.
constexpr gint64 kAskedHoldUs = 1'000'000;

// The window is held at its size by hints of ours (hold_at_size).
constexpr const char* kHeldKey = "vl-held-size";

// How long a gated window waits for its page to say it has painted.
constexpr guint kPaintWait = 4000;

void apply_shape(GtkWidget* window, const ShapeKind& kind);

// A window manager that frames the window shapes its frame after the window,
// and X exposes nothing of ours that the frame's new shape uncovers: what a
// shape gave back stayed black for good without a compositor. So the window
// is drawn again once the shapes have stood still a moment, and again
// later for a window manager slowed by a busy machine.
constexpr guint kRedrawAfterShapeMs[] = {40, 300, 1000};
constexpr const char* kRedrawKey = "vl-shape-redraw";

struct ShapeRedraw {
    guint source = 0;
    std::size_t step = 0;
};

gboolean redraw_after_shape(gpointer data) {
    auto* window = static_cast<GtkWidget*>(data);
    auto* redraw = static_cast<ShapeRedraw*>(g_object_get_data(G_OBJECT(window), kRedrawKey));
    gtk_widget_queue_draw(window);
    if (++redraw->step < std::size(kRedrawAfterShapeMs)) {
        redraw->source = g_timeout_add_full(G_PRIORITY_DEFAULT,
                                            kRedrawAfterShapeMs[redraw->step] - kRedrawAfterShapeMs[redraw->step - 1],
                                            redraw_after_shape, g_object_ref(window), g_object_unref);
    } else {
        redraw->source = 0;
    }
    return G_SOURCE_REMOVE;
}

void redraw_once_shaped(GtkWidget* window) {
    auto* redraw = static_cast<ShapeRedraw*>(g_object_get_data(G_OBJECT(window), kRedrawKey));
    if (!redraw) {
        redraw = new ShapeRedraw;
        g_object_set_data_full(G_OBJECT(window), kRedrawKey, redraw, [](gpointer data) {
            auto* r = static_cast<ShapeRedraw*>(data);
            if (r->source) g_source_remove(r->source);
            delete r;
        });
    }
    if (redraw->source) g_source_remove(redraw->source);
    redraw->step = 0;
    redraw->source = g_timeout_add_full(G_PRIORITY_DEFAULT, kRedrawAfterShapeMs[0], redraw_after_shape,
                                        g_object_ref(window), g_object_unref);
}

// Nothing of the window shows until its page has painted; a page that never
// says so still shows after a while, so a pill never stays out of reach.
void hide_until_painted(GObject* window, Display* display, Window xid) {
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (g_object_get_data(window, "vl-paint-timer")) return;
    g_object_set_data(window, "vl-paint-timer", GINT_TO_POINTER(1));
    g_object_ref(window);
    g_timeout_add(
            kPaintWait,
            +[](gpointer w) -> gboolean {
                if (!g_object_get_data(G_OBJECT(w), "vl-painted")) {
                    g_object_set_data(G_OBJECT(w), "vl-painted", GINT_TO_POINTER(1));
                    apply_shape(GTK_WIDGET(w), kVisibleShape);
                }
                g_object_unref(w);
                return G_SOURCE_REMOVE;
            },
            window);
}

// An empty bounding shape is the whole window again; an empty input shape lets
// every click through.
void apply_shape(GtkWidget* window, const ShapeKind& kind) {
    const auto* shape = static_cast<std::vector<XRectangle>*>(g_object_get_data(G_OBJECT(window), kind.key));
    GdkWindow* native = gtk_widget_get_window(window);
    if (!shape || !native || !GDK_IS_X11_WINDOW(native)) return;
    Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(native));
    const Window xid = gdk_x11_window_get_xid(native);
    // A window whose page has not painted yet shows nothing of its shape: an
    // unpainted window without a compositor is a black or white box (the
    // page is drawn all the same).
    const bool unpainted =
            g_object_get_data(G_OBJECT(window), "vl-paint-gate") && !g_object_get_data(G_OBJECT(window), "vl-painted");
    if (kind.x_kind == ShapeBounding && shape->empty())
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    else if (kind.x_kind == ShapeBounding && unpainted)
        hide_until_painted(G_OBJECT(window), display, xid);
    else
        XShapeCombineRectangles(display, xid, kind.x_kind, 0, 0, const_cast<XRectangle*>(shape->data()),
                                static_cast<int>(shape->size()), ShapeSet, Unsorted);
    XFlush(display);
    if (kind.x_kind == ShapeBounding) redraw_once_shaped(window);
}

template <const ShapeKind& Kind>
gboolean reapply_on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    apply_shape(widget, Kind);
    return FALSE;
}

template <const ShapeKind& Kind>
lib::Status set_shape(const std::string& label, const std::vector<PixelBox>& rects) {
    GtkWindow* window = gtk_window_of(label);
    if (!window) return no_window(label);
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native || !GDK_IS_X11_WINDOW(native)) return lib::fail("окно " + label + " не на X11");
    auto* shape = new std::vector<XRectangle>;
    for (const auto& r : rects) {
        if (r.w <= 0 || r.h <= 0) continue;
        shape->push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.w),
                          static_cast<unsigned short>(r.h)});
    }
    g_object_set_data_full(G_OBJECT(window), Kind.key, shape,
                           [](gpointer data) { delete static_cast<std::vector<XRectangle>*>(data); });
    // A shape set while the window is hidden is set again once it shows.
    if (!g_object_get_data(G_OBJECT(window), Kind.hook_key)) {
        g_object_set_data(G_OBJECT(window), Kind.hook_key, GINT_TO_POINTER(1));
        g_signal_connect(window, "map-event", G_CALLBACK(reapply_on_map<Kind>), nullptr);
    }
    apply_shape(GTK_WIDGET(window), Kind);
    return {};
}

}  // namespace

lib::Status hide_window(const std::string& label) {
    GtkWindow* window = gtk_window_of(label);
    if (!window) return no_window(label);
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
}

lib::Result<bool> window_visible(const std::string& label) {
    GtkWindow* window = gtk_window_of(label);
    if (!window) return lib::fail(no_window(label).error());
    return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
}

void hold_at_size(GtkWindow* window, int width, int height) {
    g_object_set_data(G_OBJECT(window), kHeldKey, GINT_TO_POINTER(1));
    GdkGeometry held{};
    held.min_width = held.max_width = width;
    held.min_height = held.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &held,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

lib::Status set_window_box(const std::string& label, const PixelBox& box) {
    GtkWindow* window = gtk_window_of(label);
    if (!window) return no_window(label);
    const int scale = scale_of(window);
    const int width = std::max(1, box.w / scale), height = std::max(1, box.h / scale);
    if (g_object_get_data(G_OBJECT(window), kHeldKey)) hold_at_size(window, width, height);
    gtk_window_resize(window, width, height);
    gtk_window_move(window, box.x / scale, box.y / scale);
    g_object_set_data_full(G_OBJECT(window), kAskedKey,
                           new AskedBox{{box.x / scale, box.y / scale, width, height}, g_get_monotonic_time()},
                           [](gpointer data) { delete static_cast<AskedBox*>(data); });
    return {};
}

void forget_asked_box(GtkWindow* window) { g_object_set_data(G_OBJECT(window), kAskedKey, nullptr); }

lib::Result<PixelBox> window_box(const std::string& label) {
    GtkWindow* window = gtk_window_of(label);
    if (!window) return lib::fail(no_window(label).error());
    const int scale = scale_of(window);
    PixelBox box;
    gtk_window_get_position(window, &box.x, &box.y);
    gtk_window_get_size(window, &box.w, &box.h);
    // GTK moves a shown window at once but resizes it at its next frame, and
    // the window manager takes its time with both: until the window stands
    // as asked, its place and size may come from different moments, so the
    // box asked for is the answer, for a while.
    if (const auto* asked = static_cast<const AskedBox*>(g_object_get_data(G_OBJECT(window), kAskedKey))) {
        if (asked->box != box && g_get_monotonic_time() - asked->at_us < kAskedHoldUs)
            box = asked->box;
        else
            forget_asked_box(window);
    }
    return PixelBox{box.x * scale, box.y * scale, box.w * scale, box.h * scale};
}

lib::Status set_window_input_shape(const std::string& label, const std::vector<PixelBox>& rects) {
    return set_shape<kInputShape>(label, rects);
}

lib::Status set_window_visible_shape(const std::string& label, const std::vector<PixelBox>& rects) {
    return set_shape<kVisibleShape>(label, rects);
}

lib::Status mark_window_painted(const std::string& label) {
    GtkWindow* window = gtk_window_of(label);
    if (!window) return no_window(label);
    if (g_object_get_data(G_OBJECT(window), "vl-painted")) return {};
    g_object_set_data(G_OBJECT(window), "vl-painted", GINT_TO_POINTER(1));
    // The page has drawn; its picture reaches the window with the view's next
    // draw, and the shape shows after that.
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    if (!view) {
        apply_shape(GTK_WIDGET(window), kVisibleShape);
        return {};
    }
    const auto shape_after_draw = +[](GtkWidget* drawn, cairo_t*, gpointer data) -> gboolean {
        g_signal_handlers_disconnect_by_data(drawn, data);
        g_idle_add(
                +[](gpointer w) -> gboolean {
                    apply_shape(GTK_WIDGET(w), kVisibleShape);
                    g_object_unref(w);
                    return G_SOURCE_REMOVE;
                },
                data);
        return FALSE;
    };
    g_object_ref(window);
    g_signal_connect_after(view, "draw", G_CALLBACK(shape_after_draw), window);
    gtk_widget_queue_draw(view);
    return {};
}

std::vector<ScreenArea> screen_areas() {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle rect;
        GdkRectangle work;
        gdk_monitor_get_geometry(monitor, &rect);
        gdk_monitor_get_workarea(monitor, &work);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        areas.push_back(
                {physical(rect, scale), physical(work, scale), scale, gdk_monitor_is_primary(monitor) != FALSE});
    }
    return areas;
}

}  // namespace platform
