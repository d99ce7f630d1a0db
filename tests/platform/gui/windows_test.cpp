#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/gui/dialogs.h"
#include "platform/gui/main_window.h"
#include "platform/gui/splash_window.h"
#include "tests/platform/gui/desktop_fixture.h"

namespace {

using desktop_test::Box;
using plat::gui::MainWindow;

class DesktopWindows : public desktop_test::DesktopTest {
  protected:
    static bool Has(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

TEST_F(DesktopWindows, HandleIsTheXWindowFromCreationOn) {
    MainWindow window("吧台商品销售");
    ASSERT_NE(window.Handle(), 0u);
    EXPECT_EQ(window.Handle(), XidOf(window.Gtk()));
    EXPECT_FALSE(window.IsVisible());
    EXPECT_STREQ(gtk_window_get_title(window.Gtk()), "吧台商品销售");
    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    EXPECT_EQ(window.Handle(), XidOf(window.Gtk()));
}

TEST_F(DesktopWindows, CentresWithIntegerHalvesOfThePrimaryMonitor) {
    // The display is 1366 × 768. (A window taller than the screen would get a negative top,
    // 1200 × 780 → 83, -6, but the window manager keeps a window's top on the screen.)
    struct Case {
        int width, height, left, top;
    } cases[] = {{452, 248, 457, 260}, {1200, 700, 83, 34}, {451, 247, 458, 261}};
    MainWindow window("centre");
    window.SetBorderless(true);
    window.Show();
    for (const Case& c : cases) {
        window.Resize(c.width, c.height);
        window.CentreOnPrimaryMonitor();
        ASSERT_TRUE(Pump([&] {
            Box box = Geometry(window.Handle());
            return box.x == c.left && box.y == c.top && box.width == c.width &&
                   box.height == c.height;
        })) << c.width
            << "x" << c.height << " at " << Geometry(window.Handle()).x << ","
            << Geometry(window.Handle()).y;
    }
}

TEST_F(DesktopWindows, MinimiseRestoreMaximise) {
    MainWindow window("states");
    window.Resize(400, 300);
    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    window.Minimise();
    ASSERT_TRUE(Pump([&] { return window.IsMinimised(); }));
    EXPECT_TRUE(window.IsVisible());  // a minimised window counts as shown
    EXPECT_TRUE(Pump([&] { return !Viewable(window.Handle()); }));
    window.Restore();
    ASSERT_TRUE(Pump([&] { return !window.IsMinimised() && Viewable(window.Handle()); }));
    window.Maximise();
    ASSERT_TRUE(Pump([&] { return window.IsMaximised(); }));
    window.Maximise();  // asking again keeps it maximised
    Settle();
    EXPECT_TRUE(window.IsMaximised());
    window.Unmaximise();
    EXPECT_TRUE(Pump([&] { return !window.IsMaximised(); }));
}

TEST_F(DesktopWindows, OuterSizeCountsTheFrameAndMaximiseStaysWithoutItsButton) {
    MainWindow window("outer");
    window.SetTitleBarWithoutMaximise();
    window.ResizeOuter(640, 420);
    window.Show();
    // The caption is part of the outer size.
    auto sizes = [&] {
        Box frame = FrameGeometry(window.Handle());
        Box inside = Geometry(window.Handle());
        return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " around " +
               std::to_string(inside.width) + "x" + std::to_string(inside.height);
    };
    ASSERT_TRUE(Pump([&] {
        Box frame = FrameGeometry(window.Handle());
        return Viewable(window.Handle()) && frame.width == 640 && frame.height == 420 &&
               Geometry(window.Handle()).height < 420;
    })) << sizes();

    // Move, resize, minimise and close are offered; maximise is not, yet the program can.
    constexpr unsigned long kResize = 2, kMove = 4, kMinimise = 8, kClose = 32;
    EXPECT_EQ(MotifFunctions(window.Handle()), kResize | kMove | kMinimise | kClose);
    window.Maximise();
    EXPECT_TRUE(Pump([&] { return window.IsMaximised(); }));
}

// A minimise asked for before the window manager has the window (or before the window is
// shown at all) still takes effect once it does.
TEST_F(DesktopWindows, MinimiseAskedBeforeTheWindowIsOnScreenIsKept) {
    for (bool showFirst : {true, false}) {
        SCOPED_TRACE(showFirst ? "shown, then minimised at once" : "minimised, then shown");
        MainWindow window("early");
        window.Resize(400, 300);
        if (showFirst)
            window.Show();
        window.Minimise();
        window.Show();
        ASSERT_TRUE(Pump([&] {
            return Has(WmState(window.Handle()), "_NET_WM_STATE_HIDDEN") &&
                   !Viewable(window.Handle()) && window.IsMinimised();
        }));
        window.Restore();
        EXPECT_TRUE(Pump([&] { return !window.IsMinimised() && Viewable(window.Handle()); }));
    }
}

TEST_F(DesktopWindows, RaiseBringsToFrontWithoutStayingOnTop) {
    MainWindow back("back");
    MainWindow front("front");
    back.Resize(300, 200);
    front.Resize(300, 200);
    back.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(back.Handle()); }));
    front.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(front.Handle()); }));
    ASSERT_TRUE(Pump([&] { return StackingIndex(front.Handle()) > StackingIndex(back.Handle()); }));

    back.RaiseWithoutKeepingOnTop();
    ASSERT_TRUE(Pump([&] { return StackingIndex(back.Handle()) > StackingIndex(front.Handle()); }));
    // In front means the window manager took at least the keep-above; the clearing follows.
    EXPECT_TRUE(Pump([&] { return !Has(WmState(back.Handle()), "_NET_WM_STATE_ABOVE"); }));
    // Not kept on top: the other window can come in front again.
    front.RaiseWithoutKeepingOnTop();
    EXPECT_TRUE(Pump([&] { return StackingIndex(front.Handle()) > StackingIndex(back.Handle()); }));
}

TEST_F(DesktopWindows, RaiseNeitherShowsNorRestores) {
    MainWindow window("raise");
    window.Resize(300, 200);
    window.RaiseWithoutKeepingOnTop();
    Settle();
    EXPECT_FALSE(window.IsVisible());
    EXPECT_FALSE(Viewable(window.Handle()));

    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    window.Minimise();
    ASSERT_TRUE(Pump([&] { return window.IsMinimised(); }));
    window.RaiseWithoutKeepingOnTop();
    Settle();
    EXPECT_TRUE(window.IsMinimised());
    EXPECT_FALSE(Viewable(window.Handle()));
}

TEST_F(DesktopWindows, ShowRestoreAndRaiseBringsBackAHiddenOrMinimisedWindow) {
    MainWindow window("tray");
    MainWindow other("other");
    window.Resize(300, 200);
    other.Resize(300, 200);
    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    other.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(other.Handle()); }));

    // Minimised, then hidden (a tray click on a minimised window hides it). The window manager
    // is done with each step before the next: it has taken the window off the screen (its
    // iconify animation may still run when the state says minimised), then let it go.
    window.Minimise();
    ASSERT_TRUE(Pump([&] { return window.IsMinimised() && !Viewable(window.Handle()); }));
    window.Hide();
    ASSERT_TRUE(Pump([&] { return !Managed(window.Handle()); }));
    window.ShowRestoreAndRaise();
    EXPECT_TRUE(Pump([&] {
        return Viewable(window.Handle()) && !window.IsMinimised() &&
               StackingIndex(window.Handle()) > StackingIndex(other.Handle());
    }));

    window.Hide();
    ASSERT_TRUE(Pump([&] { return !Viewable(window.Handle()); }));
    other.RaiseWithoutKeepingOnTop();
    window.ShowRestoreAndRaise();
    EXPECT_TRUE(Pump([&] {
        return Viewable(window.Handle()) &&
               StackingIndex(window.Handle()) > StackingIndex(other.Handle());
    }));
}

TEST_F(DesktopWindows, AHiddenWindowComesBackWhereItWas) {
    MainWindow window("kept");
    window.Resize(300, 200);
    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    gtk_window_move(window.Gtk(), 150, 130);
    ASSERT_TRUE(Pump([&] {
        Box frame = FrameGeometry(window.Handle());
        return frame.x == 150 && frame.y == 130;
    }));
    for (int round = 0; round < 2; ++round) {
        window.Hide();
        ASSERT_TRUE(Pump([&] { return !Viewable(window.Handle()); }));
        window.ShowRestoreAndRaise();
        ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
        Settle();
        Box frame = FrameGeometry(window.Handle());
        EXPECT_EQ(frame.x, 150) << "round " << round;
        EXPECT_EQ(frame.y, 130) << "round " << round;
    }
}

// The screen is 1366 × 768: both programs' working windows are taller. Shown again after a hide
// (a tray click, a second start), each keeps the size it had, as at its first showing.
TEST_F(DesktopWindows, AWindowTallerThanTheScreenComesBackWithItsSize) {
    struct Case {
        const char* name;
        // The console's window is borderless and grows from the splash size once shown; the
        // ordering client's has a title bar and its outer size from the start.
        bool console;
        int width, height;
    } cases[] = {{"console", true, 1200, 780}, {"ordering client", false, 1346, 846}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(c.name);
        auto size = [&] {
            Box box = c.console ? Geometry(window.Handle()) : FrameGeometry(window.Handle());
            return std::to_string(box.width) + "x" + std::to_string(box.height);
        };
        const std::string expected = std::to_string(c.width) + "x" + std::to_string(c.height);
        if (c.console) {
            window.SetBorderless(true);
            window.Resize(452, 248);
            window.Show();
            ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()) && size() == "452x248"; }));
            window.Resize(c.width, c.height);
        } else {
            window.ResizeOuter(c.width, c.height);
            window.Show();
        }
        ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()) && size() == expected; }))
            << size();
        for (int round = 0; round < 2; ++round) {
            window.Hide();
            ASSERT_TRUE(Pump([&] { return !Viewable(window.Handle()); }));
            window.ShowRestoreAndRaise();
            // The window manager fits a window into the screen before it maps it.
            EXPECT_TRUE(Pump([&] { return Viewable(window.Handle()) && size() == expected; }))
                << size() << " in round " << round;
        }
    }
}

TEST_F(DesktopWindows, CloseAsksTheHandlerAndEndsTheLoop) {
    MainWindow window("close");
    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    bool allow = false;
    int asked = 0;
    window.SetCloseHandler([&] {
        ++asked;
        return allow;
    });
    EXPECT_FALSE(window.Close());
    EXPECT_TRUE(window.IsVisible());

    // The close box goes the same way.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window.Gtk()))));
    gtk_main_do_event(event);
    gdk_event_free(event);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(window.IsVisible());

    allow = true;
    EXPECT_TRUE(window.Close());
    EXPECT_FALSE(window.IsVisible());
    plat::gui::RunMessageLoop();  // the close asked the loop to end: returns at once
}

TEST_F(DesktopWindows, MoveWithMouseFollowsTheDragUntilRelease) {
    MainWindow window("drag");
    window.SetBorderless(true);
    window.Resize(300, 200);
    window.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(window.Handle()); }));
    window.CentreOnPrimaryMonitor();
    ASSERT_TRUE(Pump([&] { return Geometry(window.Handle()).x == 533; }));
    EXPECT_FALSE(window.MoveWithMouse());  // no button down: nothing to follow

    // As with a page's mousedown handler, the drag starts once the press has reached the
    // window: the window manager may hold the press for a moment (its click-to-focus grab),
    // and a drag asked for before the press arrives loses the pointer to it.
    bool pressed = false;
    gtk_widget_add_events(GTK_WIDGET(window.Gtk()), GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window.Gtk(), "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
                         *static_cast<bool*>(flag) = true;
                         return FALSE;
                     }),
                     &pressed);
    Box before = Geometry(window.Handle());
    int pressX = before.x + 50;
    int pressY = before.y + 50;
    ASSERT_EQ(Run({"xdotool", "mousemove", std::to_string(pressX), std::to_string(pressY),
                   "mousedown", "1"}),
              0);
    ASSERT_TRUE(Pump([&] { return pressed; }));
    // Another process drags while MoveWithMouse waits. It keeps nudging the pointer until the
    // window manager has taken the drag over (a loaded machine may take a while), then moves to
    // the end point, marks the release and lets go.
    std::filesystem::path released =
        std::filesystem::temp_directory_path() / ("drag-released-" + std::to_string(getpid()));
    std::filesystem::remove(released);
    const std::string script = R"sh(
        wid=$1; endX=$2; endY=$3; midX=$4; midY=$5; mark=$6
        pos() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([-0-9]*,[-0-9]*\).*/\1/p'; }
        start=$(pos); i=0
        while [ "$(pos)" = "$start" ] && [ $i -lt 300 ]; do
            i=$((i+1)); xdotool mousemove $((midX+1)) "$midY"; sleep 0.05
            xdotool mousemove "$midX" "$midY"; sleep 0.05
        done
        engaged=$(pos); xdotool mousemove "$endX" "$endY"; i=0
        while [ "$(pos)" = "$engaged" ] && [ $i -lt 300 ]; do i=$((i+1)); sleep 0.05; done
        touch "$mark"; xdotool mouseup 1)sh";
    const std::vector<std::string> args = {"sh",
                                           "-c",
                                           script,
                                           "drag",
                                           std::to_string(window.Handle()),
                                           std::to_string(pressX + 80),
                                           std::to_string(pressY - 30),
                                           std::to_string(pressX + 60),
                                           std::to_string(pressY - 40),
                                           released.string()};
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(
        g_spawn_async(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid, nullptr));
    EXPECT_TRUE(window.MoveWithMouse());
    EXPECT_TRUE(std::filesystem::exists(released)) << "returned before the button was released";
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    std::filesystem::remove(released);
    EXPECT_TRUE(Pump([&] {
        Box after = Geometry(window.Handle());
        return after.x == before.x + 80 && after.y == before.y - 30;
    })) << Geometry(window.Handle()).x - before.x
        << "," << Geometry(window.Handle()).y - before.y;
}

std::string TestJpeg(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0xCC2200FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

TEST_F(DesktopWindows, SplashStretchesItsPictureCentredAboveTheMainWindow) {
    MainWindow main("main");
    main.SetBorderless(true);
    main.Resize(452, 248);
    main.CentreOnPrimaryMonitor();
    main.Show();
    ASSERT_TRUE(Pump([&] { return Viewable(main.Handle()); }));

    plat::gui::SplashWindow splash(main, 452, 248, TestJpeg(330, 220));
    EXPECT_EQ(gtk_window_get_transient_for(splash.Gtk()), main.Gtk());
    EXPECT_FALSE(gtk_window_get_decorated(splash.Gtk()));
    splash.Show();
    plat::WindowHandle xid = XidOf(splash.Gtk());
    ASSERT_TRUE(Pump([&] {
        Box box = Geometry(xid);
        return Viewable(xid) && box.x == 457 && box.y == 260 && box.width == 452 &&
               box.height == 248;
    }));
    EXPECT_GT(StackingIndex(xid), StackingIndex(main.Handle()));
    GtkWidget* image = gtk_bin_get_child(GTK_BIN(splash.Gtk()));
    GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(shown), 452);
    EXPECT_EQ(gdk_pixbuf_get_height(shown), 248);

    splash.Hide();
    EXPECT_TRUE(Pump([&] { return !Viewable(xid); }));
    EXPECT_FALSE(splash.IsVisible());
}

TEST_F(DesktopWindows, SplashRefusesAPictureThatDoesNotDecode) {
    MainWindow main("main");
    EXPECT_THROW(plat::gui::SplashWindow(main, 452, 248, "not a jpeg"), std::runtime_error);
    EXPECT_THROW(plat::gui::SplashWindow(main, 452, 248, ""), std::runtime_error);
}

// Answers the first dialog of the given type that shows up, from inside its modal loop.
template <typename Answer>
void AnswerDialog(GType type, Answer answer) {
    struct Pending {
        GType type;
        Answer answer;
    };
    auto* pending = new Pending{type, std::move(answer)};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            GList* windows = gtk_window_list_toplevels();
            GtkWidget* dialog = nullptr;
            for (GList* it = windows; it != nullptr; it = it->next) {
                if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, p->type) &&
                    gtk_widget_get_mapped(GTK_WIDGET(it->data)))
                    dialog = GTK_WIDGET(it->data);
            }
            g_list_free(windows);
            if (dialog == nullptr)
                return G_SOURCE_CONTINUE;
            return p->answer(GTK_DIALOG(dialog)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

TEST_F(DesktopWindows, ErrorBoxShowsTheTextUntilAnswered) {
    std::string text;
    std::string title;
    AnswerDialog(GTK_TYPE_MESSAGE_DIALOG, [&](GtkDialog* dialog) {
        gchar* shown = nullptr;
        g_object_get(dialog, "text", &shown, nullptr);
        text = shown != nullptr ? shown : "";
        g_free(shown);
        title = gtk_window_get_title(GTK_WINDOW(dialog));
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
        return true;
    });
    plat::gui::ShowErrorBox("vendrel", "Load wke.dll Error,Please check the file!", nullptr);
    EXPECT_EQ(text, "Load wke.dll Error,Please check the file!");
    EXPECT_EQ(title, "vendrel");
}

TEST_F(DesktopWindows, FileChooserGivesThePathOrNothing) {
    auto folder = std::filesystem::temp_directory_path() / ("chooser-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto file = folder / "订单 a.txt";
    std::ofstream(file) << "12 bytes....";

    AnswerDialog(GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkDialog* dialog) {
        gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
        return true;
    });
    EXPECT_FALSE(plat::gui::ChooseFileToOpen(nullptr).has_value());

    // The file is chosen the way a user's double click ends: selected, then accepted.
    AnswerDialog(GTK_TYPE_FILE_CHOOSER_DIALOG, [file](GtkDialog* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gchar* selected = gtk_file_chooser_get_filename(chooser);
        bool ready = selected != nullptr && file.string() == selected;
        g_free(selected);
        if (!ready) {
            gtk_file_chooser_select_filename(chooser, file.c_str());
            return false;
        }
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        return true;
    });
    std::optional<std::string> chosen = plat::gui::ChooseFileToOpen(nullptr);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, file.string());
    std::filesystem::remove_all(folder);
}

}  // namespace
