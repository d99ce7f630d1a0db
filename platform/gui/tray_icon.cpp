/*
 * Puts the program's icon in the system tray with a tooltip, a left-click action and a right-click
 * menu. Impl is held by a unique_ptr so its address stays fixed, and it is the data of every
 * signal handler. Each menu item carries its position, which indexes the actions list. Every
 * callback goes through RunAction, so exceptions stop before they reach GTK.
 */
#include "platform/gui/tray_icon.h"

#include <gtk/gtk.h>

#include "platform/gui/app_icon.h"

namespace plat::gui {

struct TrayIcon::Impl {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void()> onClick;
    std::vector<std::function<void()>> actions;  // by menu position
};

namespace {

// Exceptions must not unwind through GTK.
void RunAction(const std::function<void()>& action) {
    try {
        if (action)
            action();
    } catch (...) {
    }
}

}  // namespace

// GtkStatusIcon is deprecated but is the one tray icon with a left click (XEmbed tray).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

TrayIcon::TrayIcon(const std::string& tooltip, std::function<void()> onClick,
                   const std::vector<TrayMenuItem>& menu)
    : impl_(std::make_unique<Impl>()) {
    impl_->onClick = std::move(onClick);
    impl_->menu = gtk_menu_new();
    // Sinks the menu's floating reference, so the TrayIcon owns the menu until the destructor's
    // unref.
    g_object_ref_sink(impl_->menu);
    for (const TrayMenuItem& entry : menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        // The position stored is actions' size before the push, so it indexes exactly the action
        // pushed next.
        g_object_set_data(G_OBJECT(item), "position", GSIZE_TO_POINTER(impl_->actions.size()));
        impl_->actions.push_back(entry.onActivate);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer impl) {
                             auto position =
                                 GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(self), "position"));
                             RunAction(static_cast<Impl*>(impl)->actions[position]);
                         }),
                         impl_.get());
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), item);
    }

    impl_->icon = gtk_status_icon_new_from_pixbuf(AppIcon());
    gtk_status_icon_set_tooltip_text(impl_->icon, tooltip.c_str());
    g_signal_connect(impl_->icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer impl) {
                         RunAction(static_cast<Impl*>(impl)->onClick);
                     }),
                     impl_.get());
    // Right click pops the menu up next to the icon.
    g_signal_connect(impl_->icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer impl) {
                         gtk_menu_popup(GTK_MENU(static_cast<Impl*>(impl)->menu), nullptr, nullptr,
                                        gtk_status_icon_position_menu, icon, button, time);
                     }),
                     impl_.get());
    gtk_status_icon_set_visible(impl_->icon, TRUE);
}

TrayIcon::~TrayIcon() {
    // Handlers are disconnected first, so no click reaches Impl during teardown; the menu is
    // destroyed, then its sunk reference is dropped.
    g_signal_handlers_disconnect_by_data(impl_->icon, impl_.get());
    gtk_status_icon_set_visible(impl_->icon, FALSE);
    g_object_unref(impl_->icon);
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
}

bool TrayIcon::IsEmbedded() const {
    return gtk_status_icon_is_embedded(impl_->icon);
}

GtkStatusIcon* TrayIcon::Gtk() const {
    return impl_->icon;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace plat::gui
