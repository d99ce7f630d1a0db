/*
 * Drives a real tray icon on a desktop display with xdotool. The test waits until a notification
 * area has embedded the icon and checks its tooltip. A left click must run the activate callback,
 * and a right click must pop up a menu whose only item, picked with the keyboard, runs that item's
 * callback without counting as an activation.
 */
#include "platform/gui/tray_icon.h"

#include <gtk/gtk.h>

#include <string>

#include "tests/platform/gui/desktop_fixture.h"

namespace {

class DesktopTray : public desktop_test::DesktopTest {
  protected:
    // Clicks the middle of the embedded icon with the given mouse button.
    void ClickIcon(plat::gui::TrayIcon& icon, int button) {
        // The icon's on-screen rectangle comes from the deprecated GtkStatusIcon API, so the
        // warning is switched off around the call; the click lands at x + width / 2, y + height /
        // 2.
        GdkRectangle area{};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        ASSERT_TRUE(gtk_status_icon_get_geometry(icon.Gtk(), nullptr, &area, nullptr));
        G_GNUC_END_IGNORE_DEPRECATIONS
        ASSERT_EQ(Run({"xdotool", "mousemove", std::to_string(area.x + area.width / 2),
                       std::to_string(area.y + area.height / 2), "click", std::to_string(button)}),
                  0);
    }
};

TEST_F(DesktopTray, LeftClickActivatesRightClickOpensTheMenu) {
    int clicks = 0;
    int exits = 0;
    plat::gui::TrayIcon icon("吧台商品销售", [&] { ++clicks; }, {{"退出", [&] { ++exits; }}});
    ASSERT_TRUE(Pump([&] { return icon.IsEmbedded(); }, std::chrono::seconds(10)))
        << "no notification area (trayer) on this display";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gchar* tooltip = gtk_status_icon_get_tooltip_text(icon.Gtk());
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_STREQ(tooltip, "吧台商品销售");
    g_free(tooltip);
    Settle();

    ClickIcon(icon, 1);
    ASSERT_TRUE(Pump([&] { return clicks == 1; }));
    EXPECT_EQ(exits, 0);

    ClickIcon(icon, 3);
    GtkWidget* menu = nullptr;
    // The popup menu is found by scanning the toplevels for a mapped popup-type window whose child
    // is a GtkMenu, because the icon does not hand out its menu.
    ASSERT_TRUE(Pump([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
            if (gtk_widget_get_mapped(GTK_WIDGET(it->data)) &&
                gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_POPUP &&
                GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(it->data))))
                menu = gtk_bin_get_child(GTK_BIN(it->data));
        }
        g_list_free(windows);
        return menu != nullptr;
    }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_EQ(g_list_length(items), 1u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "退出");
    g_list_free(items);
    // Down moves to the first and only item, and Return activates it.
    ASSERT_EQ(Run({"xdotool", "key", "Down", "Return"}), 0);
    EXPECT_TRUE(Pump([&] { return exits == 1; }));
    EXPECT_EQ(clicks, 1);
}

}  // namespace
