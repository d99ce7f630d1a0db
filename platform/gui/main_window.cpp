/*
 * Wraps one top-level GtkWindow realised at construction so that its X11 id is known at once, and
 * keeps the window alive until the destructor. Close requests from the window manager go through
 * Close, which asks the close handler, hides the window and quits the message loop. Hide keeps the
 * position and the next Show of a hidden window puts it back. Sizing by outer size takes two
 * steps: ResizeOuter stores the wanted outer size and FitOuterSize, run then, on mapping and when
 * the frame extents property changes, subtracts the frame widths once the window manager has
 * published them and then drops the request.
 */
#include "platform/gui/main_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <stdexcept>

#include "platform/gui/app_icon.h"
#include "platform/gui/message_loop.h"

namespace plat::gui {
namespace {

// Falls back to monitor 0 when no monitor is marked primary; the result is null when the display
// lists no monitor.
GdkMonitor* PrimaryMonitor(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

GdkDevice* Pointer(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    return gdk_seat_get_pointer(gdk_display_get_default_seat(display));
}

// The button state is read against the root window, so it holds wherever the pointer is.
bool LeftButtonDown(GtkWindow* window) {
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
    GdkModifierType mask{};
    gdk_device_get_state(Pointer(window), root, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

}  // namespace

// Uses the size passed in rather than the window's current one: on a 1920-wide monitor at x 1920,
// a window 800 wide goes to x 1920 + 960 − 400 = 2480.
void CentreOnPrimaryMonitor(GtkWindow* window, int width, int height) {
    GdkMonitor* monitor = PrimaryMonitor(gtk_widget_get_display(GTK_WIDGET(window)));
    if (monitor == nullptr)
        return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(window, area.x + area.width / 2 - width / 2,
                    area.y + area.height / 2 - height / 2);
}

MainWindow::MainWindow(const std::string& title) {
    if (gdk_display_get_default() == nullptr)
        throw std::runtime_error("no display: GTK is not initialised");
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_icon(window_, AppIcon());
    // Realising creates the GDK window, and with it the X11 id, before the window is ever shown.
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    // Under any other back-end there is no X11 id to give out as the handle.
    if (!GDK_IS_X11_WINDOW(gdkWindow)) {
        gtk_widget_destroy(GTK_WIDGET(window_));
        throw std::runtime_error("the X11 back-end is needed (GDK_BACKEND=x11)");
    }
    handle_ = static_cast<WindowHandle>(gdk_x11_window_get_xid(gdkWindow));
    // These hold GTK's current size until the first Resize.
    gtk_window_get_size(window_, &width_, &height_);
    // The program chooses the size, as a user would: a window manager fits a window it thinks
    // was sized by the program into the screen each time it is mapped, so a window taller than
    // the screen would come back shorter after every hide.
    GdkGeometry geometry{};
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_USER_SIZE);
    // The window stays alive until our destructor: a permitted close only hides it.
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         // Returning TRUE stops GTK's default handling, which would destroy the
                         // window; Close decides what happens instead.
                         static_cast<MainWindow*>(self)->Close();
                         return TRUE;
                     }),
                     this);
    // The frame's widths come with the window manager's _NET_FRAME_EXTENTS, set at some point
    // around the first mapping.
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window_, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<MainWindow*>(self)->FitOuterSize();
                         // FALSE lets any other handler of the event run too.
                         return FALSE;
                     }),
                     this);
    g_signal_connect(
        window_, "property-notify-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer self) -> gboolean {
            // Property notifications reach this handler only because GDK_PROPERTY_CHANGE_MASK was
            // added above.
            if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
                static_cast<MainWindow*>(self)->FitOuterSize();
            return FALSE;
        }),
        this);
}

MainWindow::~MainWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::SetBorderless(bool borderless) {
    gtk_window_set_decorated(window_, !borderless);
}

void MainWindow::Resize(int width, int height) {
    // The default size counts for the first showing, the resize for a window on the screen.
    gtk_window_set_default_size(window_, width, height);
    // Width and height are recorded as asked, not as the window manager may later grant them.
    gtk_window_resize(window_, width, height);
    width_ = width;
    height_ = height;
}

void MainWindow::ResizeOuter(int width, int height) {
    outerWidth_ = width;
    outerHeight_ = height;
    Resize(width, height);
    FitOuterSize();
}

// Fits the inside once the window manager has published its frame's widths; a manager that
// never does leaves the inside at the whole size.
void MainWindow::FitOuterSize() {
    // Zero means no outer size is pending, so later mappings and property changes leave the size
    // alone.
    if (outerWidth_ == 0)
        return;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The trap keeps an X error from this read, for instance on a window already gone, away from
    // the process-wide handler.
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWindow));
    const int status = XGetWindowProperty(
        display, GDK_WINDOW_XID(gdkWindow), XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
        False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWindow));
    // With no property yet the request stays pending for a later notification.
    if (status != Success || data == nullptr)
        return;
    if (format == 32 && count == 4) {
        // left, right, top, bottom
        const auto* widths = reinterpret_cast<const long*>(data);
        Resize(outerWidth_ - static_cast<int>(widths[0] + widths[1]),
               outerHeight_ - static_cast<int>(widths[2] + widths[3]));
        // Cleared so the frame is subtracted once and not again on each later mapping.
        outerWidth_ = outerHeight_ = 0;
    }
    // Freed whatever the format and count turned out to be.
    XFree(data);
}

void MainWindow::SetTitleBarWithoutMaximise() {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    // Listed one by one: several managers read "all functions but these" as all of them.
    gdk_window_set_functions(
        gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_MINIMIZE |
                                              GDK_FUNC_CLOSE));
    gdk_window_set_decorations(
        gdkWindow,
        static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_RESIZEH | GDK_DECOR_TITLE |
                                     GDK_DECOR_MENU | GDK_DECOR_MINIMIZE));
}

void MainWindow::CentreOnPrimaryMonitor() {
    // Dropping the kept position makes the next Show leave the centred window where it is.
    keptPosition_.reset();
    gui::CentreOnPrimaryMonitor(window_, width_, height_);
}

void MainWindow::Show() {
    // The position kept by Hide is used only when the window is hidden, and then dropped.
    if (keptPosition_ && !IsVisible())
        gtk_window_move(window_, keptPosition_->first, keptPosition_->second);
    keptPosition_.reset();
    gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::Hide() {
    if (IsVisible()) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_, &x, &y);
        keptPosition_.emplace(x, y);
    }
    gtk_widget_hide(GTK_WIDGET(window_));
}

bool MainWindow::IsVisible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void MainWindow::Minimise() {
    gtk_window_iconify(window_);
}

bool MainWindow::IsMinimised() const {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    return (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void MainWindow::Restore() {
    gtk_window_deiconify(window_);
}

void MainWindow::Maximise() {
    gtk_window_maximize(window_);
}

void MainWindow::Unmaximise() {
    gtk_window_unmaximize(window_);
}

bool MainWindow::IsMaximised() const {
    return gtk_window_is_maximized(window_);
}

void MainWindow::RaiseWithoutKeepingOnTop() {
    // Turning keep-above on and off again lifts the window within the stacking order without
    // leaving it above others.
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_set_keep_above(window_, FALSE);
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    gdk_window_raise(gdkWindow);
    // Activation would map or restore the window under most window managers: only when shown.
    if (IsVisible() && !IsMinimised())
        gdk_window_focus(gdkWindow, gtk_get_current_event_time());
}

void MainWindow::ShowRestoreAndRaise() {
    Show();
    // Show alone would not bring back a minimised window.
    if (IsMinimised())
        Restore();
    RaiseWithoutKeepingOnTop();
}

bool MainWindow::ToggleFromTray() {
    // Returns whether the window is shown afterwards.
    if (IsVisible()) {
        Hide();
        return false;
    }
    ShowRestoreAndRaise();
    return true;
}

bool MainWindow::MoveWithMouse() {
    // Without the left button down there is no drag to hand over, and nothing happens.
    if (!LeftButtonDown(window_))
        return false;
    int x = 0;
    int y = 0;
    gdk_device_get_position(Pointer(window_), nullptr, &x, &y);
    // The drag is handed to the window manager as a button-1 drag from the pointer's screen
    // position.
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
    // A nested loop keeps handling messages until the button is released, so the call returns
    // after the drag ends.
    WaitKeepingMessages([this] { return !LeftButtonDown(window_); });
    return true;
}

bool MainWindow::Close() {
    // A handler that returns false cancels the close; without a handler the close goes ahead.
    if (closeHandler_ && !closeHandler_())
        return false;
    Hide();
    QuitMessageLoop();
    return true;
}

}  // namespace plat::gui
