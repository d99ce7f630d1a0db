/*
 * Builds the start-up window. The JPEG is decoded and stretched to the asked size before any
 * window exists, so a picture that fails to decode throws and leaves nothing to clean up. The
 * window is transient for the owner's GTK window, holds only the picture, and is centred and shown
 * by Show.
 */
#include "platform/gui/splash_window.h"

#include <gtk/gtk.h>

#include <stdexcept>
#include <string>

#include "platform/gui/main_window.h"

namespace plat::gui {
namespace {

// Decodes the picture and stretches it to the window's size (aspect ratio not kept).
GdkPixbuf* DecodeStretched(std::string_view jpeg, int width, int height) {
    if (jpeg.empty())
        throw std::runtime_error("splash picture: empty");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (loader == nullptr)
        throw std::runtime_error("splash picture: no JPEG decoder");
    GError* error = nullptr;
    // A failed write's error is kept, and close then gets no error pointer, so it cannot overwrite
    // that error.
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()),
                                           jpeg.size(), &error);
    // Closed in any case: the loader wants it before it is released.
    bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    // The decoded pixbuf belongs to the loader; only the scaled copy outlives the loader's
    // release.
    GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    GdkPixbuf* stretched =
        decoded != nullptr ? gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR)
                           : nullptr;
    // The reason is copied before the error is cleared.
    std::string reason = error != nullptr ? error->message : "not a picture";
    g_clear_error(&error);
    g_object_unref(loader);
    if (stretched == nullptr)
        throw std::runtime_error("splash picture: " + reason);
    return stretched;
}

}  // namespace

SplashWindow::SplashWindow(MainWindow& owner, int width, int height, std::string_view jpeg) {
    GdkPixbuf* picture = DecodeStretched(jpeg, width, height);
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_transient_for(window_, owner.Gtk());
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, width, height);
    width_ = width;
    height_ = height;
    // The image takes its own reference to the picture, so this one is released. Only the image is
    // shown here; the window waits for Show.
    GtkWidget* image = gtk_image_new_from_pixbuf(picture);
    g_object_unref(picture);
    gtk_container_add(GTK_CONTAINER(window_), image);
    gtk_widget_show(image);
}

SplashWindow::~SplashWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void SplashWindow::Show() {
    CentreOnPrimaryMonitor(window_, width_, height_);
    gtk_widget_show(GTK_WIDGET(window_));
}

void SplashWindow::Hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}

bool SplashWindow::IsVisible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

}  // namespace plat::gui
