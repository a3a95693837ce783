#pragma once
// For the GTK implementation files only: the toplevel of a web window.
#include <gtk/gtk.h>

#include <string>

namespace platform {

// Null when no window has this label. Event-loop thread.
GtkWindow* gtk_window_of(const std::string& label);

// A window the user may not resize, held at `width` × `height` (GDK's units)
// until it is asked for another size. GTK's own fixed size (not resizable)
// often drops a smaller size asked after a larger one, size hints and all:
// under openbox a call's bar kept the prompt's size in 5 of 6 starts.
void hold_at_size(GtkWindow* window, int width, int height);

// The window is moved or sized by the user: the box it was last asked to
// take no longer says where it is going.
void forget_asked_box(GtkWindow* window);

// Readies a window for pictures under its page (show_picture_under): an RGBA
// visual and a see-through view, over whose bare places `ground` is drawn.
// Before the window is realised; false where the screen has no RGBA visual.
bool prepare_pictures_under(GtkWindow* window, GtkWidget* view, const std::string& ground);

}  // namespace platform
