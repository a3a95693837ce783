#pragma once
// For the GTK implementation files only: the toplevel of a web window.
#include <gtk/gtk.h>

#include <string>

namespace platform {

// Null when no window has this label. Event-loop thread.
GtkWindow* gtk_window_of(const std::string& label);

// The window is moved or sized by the user: the box it was last asked to
// take no longer says where it is going.
void forget_asked_box(GtkWindow* window);

}  // namespace platform
