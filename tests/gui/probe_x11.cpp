// The probes' clicks and colours on the display, through XTest and Xlib;
// apart from the other helpers, whose headers Xlib's macros would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gui/probe_support.h"
#include "platform/gtk_windows_linux.h"

namespace probe {

namespace {

// Where a page point of the window lies on the desktop.
bool desktop_point(const std::string& label, double x, double y, int& dx, int& dy) {
    GtkWindow* window = platform::gtk_window_of(label);
    GtkWidget* view = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    GdkWindow* shown = view ? gtk_widget_get_window(view) : nullptr;
    // A view that is not realized has no GdkWindow, so `shown` is also null then; testing it first
    // keeps a null view out of the mapped check.
    if (!shown || !gtk_widget_get_mapped(view)) return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(shown, &ox, &oy);
    GtkAllocation at;
    gtk_widget_get_allocation(view, &at);
    // A widget without a GdkWindow of its own draws in its parent's, so the origin is the parent's
    // and the allocation offset is added: origin 100, offset 8, x 20.7 give 128, but 120 when the
    // view has its own window. The fraction is cut off.
    dx = ox + (gtk_widget_get_has_window(view) ? 0 : at.x) + static_cast<int>(x);
    dy = oy + (gtk_widget_get_has_window(view) ? 0 : at.y) + static_cast<int>(y);
    return true;
}

// The connection belongs to GDK; callers must not close it.
Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

}  // namespace

bool click_page(const std::string& label, double x, double y, unsigned button) {
    int dx = 0, dy = 0;
    if (!desktop_point(label, x, y, dx, dy)) return false;
    Display* d = x_display();
    // Button events carry no position, so the pointer has to be moved first.
    XTestFakeMotionEvent(d, -1, dx, dy, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    // Flushing sends the events without waiting; true means the click was sent, not that the page
    // has handled it.
    XFlush(d);
    return true;
}

void press_key(const std::string& keysym) {
    Display* d = x_display();
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

std::vector<std::string> shown_menu() {
    std::vector<std::string> labels;
    // GTK shows a popup menu in a toplevel window of its own, so a mapped toplevel whose child is
    // a menu is an open one.
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
        GtkWidget* window = GTK_WIDGET(at->data);
        if (!gtk_widget_get_mapped(window) || !GTK_IS_BIN(window)) continue;
        GtkWidget* menu = gtk_bin_get_child(GTK_BIN(window));
        if (!menu || !GTK_IS_MENU(menu)) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* item = items; item; item = item->next) {
            if (!GTK_IS_MENU_ITEM(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
            labels.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(item->data) || !text ? "—" : text);
        }
        g_list_free(items);
    }
    // Frees just the list nodes; the widgets stay GTK's.
    g_list_free(windows);
    return labels;
}

std::vector<int> page_pixel(const std::string& label, double x, double y) {
    int dx = 0, dy = 0;
    if (!desktop_point(label, x, y, dx, dy)) return {};
    Display* d = x_display();
    // Reading the root window gives what is on screen at that point, including anything covering
    // the page.
    XImage* image = XGetImage(d, DefaultRootWindow(d), dx, dy, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    const auto channel = [&](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        // `mask` is now shifted down to its maximum value, so the channel scales to 0-255 at any
        // depth: with a 5-bit mask (31), 16 becomes 16 * 255 / 31 = 131.
        return mask ? static_cast<int>(((pixel >> shift) & mask) * 255 / mask) : 0;
    };
    std::vector<int> rgb{channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
    XDestroyImage(image);
    return rgb;
}

}  // namespace probe
