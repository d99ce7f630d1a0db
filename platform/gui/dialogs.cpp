/*
 * Two modal dialogs built on gtk_dialog_run, which runs a nested main loop until a response comes;
 * each dialog widget is destroyed before the function returns, whatever the answer.
 */
#include "platform/gui/dialogs.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace plat::gui {

void ShowErrorBox(const std::string& title, const std::string& text, GtkWindow* parent) {
    if (gdk_display_get_default() == nullptr) {  // no display to show it on: say it at least
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return;
    }
    // The text goes in as the argument of "%s", so percent signs in it are shown rather than read
    // as format directives.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

std::optional<std::string> ChooseFileToOpen(GtkWindow* parent) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::optional<std::string> chosen;
    // Any other response, including closing the dialog's window, leaves the result empty.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The returned string is newly allocated or null (for instance for a location with no
        // local path); it is copied into the result and then freed, and g_free accepts null.
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (path != nullptr)
            chosen = path;
        g_free(path);
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace plat::gui
