// A plain GTK window for the screen-recording tests: the title from the
// command line, a given inner size, shown until the process is ended. Each
// mouse press on it is printed as "press X Y" (root coordinates). With "dock"
// it is a dock along the screen's bottom edge that takes its height off the
// work area; with "at X Y" its top-left corner is put there.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer) {
    std::printf("press %d %d\n", static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    std::fflush(stdout);
    return FALSE;
}

// Reserves the bottom `height` pixels of the screen, `width` wide.
void reserve_bottom(GtkWidget* window, int width, int height) {
    GdkWindow* native = gtk_widget_get_window(window);
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    gdk_property_change(native, gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 12);
    gdk_property_change(native, gdk_atom_intern("_NET_WM_STRUT", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 4);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) return 2;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const bool dock = argc > 4 && std::strcmp(argv[4], "dock") == 0;
    const bool placed = argc > 6 && std::strcmp(argv[4], "at") == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (dock) {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_widget_realize(window);
        reserve_bottom(window, width, height);
        gtk_window_move(GTK_WINDOW(window), 0, 1080 - height);
    } else if (placed) {
        gtk_window_move(GTK_WINDOW(window), std::atoi(argv[5]), std::atoi(argv[6]));
    } else {
        gtk_window_move(GTK_WINDOW(window), 200, 150);
    }
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
