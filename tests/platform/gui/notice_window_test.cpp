/*
 * Tests NoticeManager's pop-up notices on a real X display. They check where each window lands in
 * the work area, what its labels and fonts are, that it takes no focus, and that it closes on
 * timeout or on a click. The Notices fixture walks a notice's widget tree for its labels, reads
 * each label's font from its style, delivers a made-up button press to GTK, and waits until the X
 * server reports a position that stays put. Expected positions come from the work area of monitor
 * 0 and from NoticeManager's fixed kWidth and kHeight. Notices fill a column from the top at the
 * right edge, then continue one width to the left.
 */
#include "platform/gui/notice_window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/gui/desktop_fixture.h"

namespace {

using desktop_test::Box;
using plat::gui::NoticeManager;
using namespace std::chrono_literals;

class Notices : public desktop_test::DesktopTest {
  protected:
    // The labels of a notice, top to bottom.
    static std::vector<GtkLabel*> Labels(GtkWindow* window) {
        std::vector<GtkLabel*> labels;
        CollectLabels(GTK_WIDGET(window), labels);
        return labels;
    }
    // Depth-first through containers in child order, so labels come out in layout order; widgets
    // that are neither labels nor containers are skipped.
    static void CollectLabels(GtkWidget* widget, std::vector<GtkLabel*>& labels) {
        if (GTK_IS_LABEL(widget)) {
            labels.push_back(GTK_LABEL(widget));
        } else if (GTK_IS_CONTAINER(widget)) {
            // The list is newly allocated but does not hold references to the widgets, so only the
            // list is freed.
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* child = children; child != nullptr; child = child->next)
                CollectLabels(GTK_WIDGET(child->data), labels);
            g_list_free(children);
        }
    }

    static PangoFontDescription* FontOf(GtkLabel* label) {
        PangoFontDescription* font = nullptr;
        GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(label));
        // The font comes back as a copy that the caller frees, as the test does with
        // pango_font_description_free.
        gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
        return font;
    }

    static GdkRectangle WorkArea() {
        GdkRectangle area{};
        // Monitor 0's work area leaves out panels; all expected positions are measured from it.
        gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        return area;
    }

    static void Click(GtkWindow* window) {
        // A left-button press handed straight to GTK, so no pointer moves on the server. The
        // window gets its own reference because gdk_event_free drops it.
        GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
        click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        click->button.button = 1;
        gdk_event_set_device(
            click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(click);
        gdk_event_free(click);
    }

    // The window stands at x, y with the notice's size. While the window manager takes a new
    // window into its frame the position reads 0, 0 for a moment: it must hold for a while.
    bool Placed(GtkWindow* window, int x, int y) {
        // False until the notice has a GDK window; after that the server geometry must match both
        // position and the fixed size.
        auto there = [&] {
            if (gtk_widget_get_window(GTK_WIDGET(window)) == nullptr)
                return false;
            Box box = Geometry(XidOf(window));
            return box.x == x && box.y == y && box.width == NoticeManager::kWidth &&
                   box.height == NoticeManager::kHeight;
        };
        // The start of the current unbroken run of right readings, cleared by any wrong one.
        std::optional<std::chrono::steady_clock::time_point> since;
        return Pump([&] {
            if (!there()) {
                since.reset();
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!since)
                since = now;
            // For example, a reading of 0,0 at 150 ms resets the run, so the 300 ms only count
            // from the next right reading.
            return now - *since >= 300ms;
        });
    }
};

TEST_F(Notices, StackAtTheTopRightWithTheirCaptionAndTextAndCloseByThemselves) {
    NoticeManager notices(3s);
    const GdkRectangle area = WorkArea();
    // The right-hand column's x: the work area's right edge minus one notice width.
    const int right = area.x + area.width - NoticeManager::kWidth;
    notices.Show("Orvane提示", "微信收款:12.50\r\n订单号:N1\r\n支付时间:2024-03-09 10:00:00");
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "吧台-3a 点购商品\r\n";
    // Forty lines are far taller than a notice; Placed still expects exactly kHeight.
    notices.Show("吧台提示", longText);  // does not grow the window
    std::vector<GtkWindow*> open = notices.Windows();
    ASSERT_EQ(open.size(), 2u);
    // The first notice sits at the top of the column and the second directly beneath it.
    EXPECT_TRUE(Placed(open[0], right, area.y))
        << Geometry(XidOf(open[0])).x << "," << Geometry(XidOf(open[0])).y;
    EXPECT_TRUE(Placed(open[1], right, area.y + NoticeManager::kHeight))
        << Geometry(XidOf(open[1])).x << "," << Geometry(XidOf(open[1])).y << " "
        << Geometry(XidOf(open[1])).width << "x" << Geometry(XidOf(open[1])).height;

    std::vector<GtkLabel*> labels = Labels(open[0]);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_STREQ(gtk_label_get_text(labels[0]), "Orvane提示");
    EXPECT_STREQ(gtk_label_get_text(labels[1]),
                 "微信收款:12.50\r\n订单号:N1\r\n支付时间:2024-03-09 10:00:00");
    PangoFontDescription* caption = FontOf(labels[0]);
    PangoFontDescription* text = FontOf(labels[1]);
    EXPECT_EQ(pango_font_description_get_weight(caption), PANGO_WEIGHT_BOLD);
    // GTK keeps the size in points, 0.75 of the pixel size.
    EXPECT_DOUBLE_EQ(pango_font_description_get_size(caption) / 0.75 / PANGO_SCALE, 13.0);
    EXPECT_DOUBLE_EQ(pango_font_description_get_size(text) / 0.75 / PANGO_SCALE, 19.0);
    EXPECT_NE(pango_font_description_get_weight(text), PANGO_WEIGHT_BOLD);
    pango_font_description_free(caption);
    pango_font_description_free(text);

    // The notices take no focus from the window the cashier works in.
    EXPECT_FALSE(gtk_window_is_active(open[0]));
    EXPECT_FALSE(gtk_window_get_accept_focus(open[0]));

    // The weak pointer is cleared when the window is finalised, which shows it was destroyed and
    // not just hidden.
    gpointer first = open[0];
    g_object_add_weak_pointer(G_OBJECT(first), &first);
    // With a 3 s lifetime, 5 s leaves room for the close to be handled.
    ASSERT_TRUE(Pump([&] { return notices.Windows().empty(); }, 5s));
    EXPECT_EQ(first, nullptr) << "the window is destroyed";
}

TEST_F(Notices, ANewNoticeTakesTheHighestFreePlaceAndAClickClosesOne) {
    // A lifetime of 60 s keeps timeouts out of this test, so only the click closes a notice.
    NoticeManager notices(60s);
    const GdkRectangle area = WorkArea();
    const int right = area.x + area.width - NoticeManager::kWidth;
    notices.Show("a", "1");
    notices.Show("b", "2");
    ASSERT_TRUE(Placed(notices.Windows()[1], right, area.y + NoticeManager::kHeight));
    // Clicking the top notice frees the top place while the second stays where it is.
    Click(notices.Windows()[0]);
    ASSERT_EQ(notices.Windows().size(), 1u);

    notices.Show("c", "3");
    ASSERT_EQ(notices.Windows().size(), 2u);
    // The new notice fills the freed top place but is listed last.
    EXPECT_TRUE(Placed(notices.Windows()[1], right, area.y));
    // Closing the manager closes what is still open.
}

// More notices than one column holds go on in columns to the left; more than the work area
// holds wait, without holding up the caller, until a place frees. None covers another.
TEST_F(Notices, NoticesBeyondAColumnGoLeftAndBeyondTheScreenWaitForAPlace) {
    NoticeManager notices(60s);
    const GdkRectangle area = WorkArea();
    // Integer division drops partial places: a work area 1040 high with notices 100 high gives 10
    // rows and leaves 40 pixels unused.
    const int rows = area.height / NoticeManager::kHeight;
    const int columns = area.width / NoticeManager::kWidth;
    ASSERT_GE(rows, 2);
    ASSERT_GE(columns, 2);
    const int places = rows * columns;
    // One more than there are places, so the last must wait; this loop returning at all shows Show
    // does not block.
    for (int i = 0; i <= places; ++i)
        notices.Show("n", std::to_string(i));
    std::vector<GtkWindow*> open = notices.Windows();
    ASSERT_EQ(open.size(), static_cast<size_t>(places));
    for (int i = 0; i < places; ++i) {
        // With 10 rows, notice 13 goes in column 13 / 10 = 1 (second from the right) and row 13 %
        // 10 = 3.
        const int x = area.x + area.width - (i / rows + 1) * NoticeManager::kWidth;
        const int y = area.y + (i % rows) * NoticeManager::kHeight;
        EXPECT_TRUE(Placed(open[i], x, y)) << "notice " << i << " at " << Geometry(XidOf(open[i])).x
                                           << "," << Geometry(XidOf(open[i])).y;
    }
    for (int i = 0; i < places; ++i) {
        for (int j = i + 1; j < places; ++j) {
            Box a = Geometry(XidOf(open[i]));
            Box b = Geometry(XidOf(open[j]));
            // Two boxes are apart when one ends before the other begins on either axis; touching
            // edges count as apart.
            bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                         b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << "notices " << i << " and " << j << " overlap";
        }
    }

    // The one that waited opens in the first place that frees.
    Click(open[1]);
    // Clicking open[1] frees the second place of the right column, and the waiting notice opens
    // there and is listed last.
    open = notices.Windows();
    ASSERT_EQ(open.size(), static_cast<size_t>(places));
    std::vector<GtkLabel*> labels = Labels(open.back());
    ASSERT_EQ(labels.size(), 2u);
    // Its text is the number places, which marks it as the notice shown last.
    EXPECT_EQ(gtk_label_get_text(labels[1]), std::to_string(places));
    EXPECT_TRUE(Placed(open.back(), area.x + area.width - NoticeManager::kWidth,
                       area.y + NoticeManager::kHeight));
}

}  // namespace
