/*
 * Builds a GTK message dialog and returns at once; the answer arrives later through the "response"
 * signal. The callback lives on the dialog as object data, so it is freed with the dialog whether
 * or not a button was pressed.
 */
#include "platform/message_dialog.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/gtk_windows_linux.h"

namespace platform {
namespace {

using Answered = std::function<void(std::optional<std::size_t>)>;

constexpr const char* kAnswered = "vl-answered";

// Answered once; a message gone with its parent window answers nothing.
void on_response(GtkDialog* dialog, gint response, gpointer) {
    // Moved out before the destroy, since the stored callback goes with the dialog. The message is
    // thus already gone when the callback runs.
    Answered answered = std::move(*static_cast<Answered*>(g_object_get_data(G_OBJECT(dialog), kAnswered)));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!answered) return;
    // Button responses are their indexes, from 0 up; GTK's own responses, such as closing the
    // window, are negative.
    if (response >= 0)
        answered(static_cast<std::size_t>(response));
    else
        answered(std::nullopt);
}

}  // namespace

void show_message_dialog(const std::string& parent_label, const MessageDialog& message, Answered answered) {
    GtkWindow* parent = gtk_window_of(parent_label);
    // The "%s" keeps percent signs in the title from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{},
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), message.title.c_str());
    for (std::size_t i = 0; i < message.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), message.buttons[i].c_str(), static_cast<gint>(i));
    // With two buttons the responses are 0 and 1, and 1 is the default.
    if (!message.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(message.buttons.size() - 1));
    // The window under it may have no frame and no page: the message stands out on its own.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_object_set_data_full(G_OBJECT(dialog), kAnswered, new Answered(std::move(answered)),
                           [](gpointer held) { delete static_cast<Answered*>(held); });
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace platform
