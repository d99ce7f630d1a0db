/*
 * Implements the desktop test helpers by asking the X server directly through Xlib, on the same
 * display connection GDK opened. SetUp initialises GTK once per process and fails the test when no
 * X11 display is there, so every other helper can assume one. Pump and Settle drive the UI
 * thread's message loop, so GTK and the window manager get to handle events. The query helpers
 * read what the server holds: geometry, stacking order, WM_STATE, _NET_WM_STATE and the Motif
 * hints. Frame lookups walk up the window tree to the window's ancestor directly under the root.
 * Run starts a program and blocks until it ends.
 */
#include "tests/platform/gui/desktop_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

namespace desktop_test {
namespace {

// Every helper goes through this connection, so each sees the windows and properties GTK itself
// works with.
Display* XDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The child of the root window that holds the window (the window manager's frame).
Window TopLevelOf(Window window) {
    Display* display = XDisplay();
    Window root = DefaultRootWindow(display);
    // Climbs one parent per step and stops at the window whose parent is the root. A window
    // without a frame is returned as it is, and a failed query returns the last window reached.
    while (true) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return window;
        // XQueryTree allocates the child list even though only the parent is used, so it is freed
        // on every step.
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

}  // namespace

void DesktopTest::SetUp() {
    // The static runs gtk_init_check only in the first test of the process; later tests reuse its
    // result.
    static bool ready = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready) << "no X display: run the test through tests/run-with-display.sh";
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default())) << "GDK_BACKEND=x11 expected";
}

// The wait stops when the predicate holds or the deadline passes. The result evaluates the
// predicate once more, so a predicate that came true just as time ran out still counts as true.
bool DesktopTest::Pump(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    plat::WaitKeepingMessages(
        [&] { return predicate() || std::chrono::steady_clock::now() >= deadline; });
    return predicate();
}

void DesktopTest::Settle(std::chrono::milliseconds time) {
    // Sends pending requests and waits until the server has handled them, so the events they cause
    // arrive within the timed pump.
    gdk_display_sync(gdk_display_get_default());
    // A predicate that never holds makes the pump run for the whole time.
    Pump([] { return false; }, time);
}

Box DesktopTest::Geometry(plat::WindowHandle window) {
    Display* display = XDisplay();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // The x and y from XGetWindowAttributes are relative to the parent, so the origin is
    // translated into root coordinates here. A failed attribute read leaves the zero-initialised
    // width and height.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return Box{x, y, attributes.width, attributes.height};
}

Box DesktopTest::FrameGeometry(plat::WindowHandle window) {
    return Geometry(TopLevelOf(window));
}

std::optional<unsigned long> DesktopTest::MotifFunctions(plat::WindowHandle window) {
    Display* display = XDisplay();
    Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> functions;
    // Reads at most five 32-bit items and only accepts the property when its type is the hint atom
    // itself. Xlib returns format-32 items as longs, which is why they are read as unsigned long.
    if (XGetWindowProperty(display, window, hints, 0, 5, False, hints, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        const auto* fields = reinterpret_cast<const unsigned long*>(data);
        constexpr unsigned long kFunctionsSet = 1;
        // Field 0 holds the flags, and bit value 1 says that field 1 (functions) is set. For
        // example, flags 1 with functions 0 gives 0, not nullopt.
        if (count >= 2 && (fields[0] & kFunctionsSet) != 0)
            functions = fields[1];
        XFree(data);
    }
    return functions;
}

plat::WindowHandle DesktopTest::XidOf(GtkWindow* window) {
    // gtk_widget_get_window gives a GDK window only once the widget is realised, so the GTK window
    // must be realised before this is called.
    return static_cast<plat::WindowHandle>(
        gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
}

bool DesktopTest::Viewable(plat::WindowHandle window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(XDisplay(), window, &attributes);
    // IsViewable requires the window and all its ancestors to be mapped.
    return attributes.map_state == IsViewable;
}

int DesktopTest::StackingIndex(plat::WindowHandle window) {
    Display* display = XDisplay();
    Window top = TopLevelOf(window);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // The root's children come back bottom to top, so the index counts up from the bottom. It
    // stays -1 when the frame is not a direct child of the root.
    XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count);
    int index = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == top)
            index = static_cast<int>(i);
    }
    if (children != nullptr)
        XFree(children);
    return index;
}

bool DesktopTest::Managed(plat::WindowHandle window) {
    Display* display = XDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom wmState = XInternAtom(display, "WM_STATE", False);
    // Only the presence of WM_STATE, with its own type, is checked; the content is ignored.
    bool set = XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format,
                                  &count, &after, &data) == Success &&
               type == wmState;
    if (data != nullptr)
        XFree(data);
    return set;
}

std::vector<std::string> DesktopTest::WmState(plat::WindowHandle window) {
    Display* display = XDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    // The length is in 32-bit units, so at most 64 atoms are read.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            // XGetAtomName returns a copy allocated by Xlib, which is freed once it has been
            // copied into the string.
            char* name = XGetAtomName(display, atoms[i]);
            names.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

int DesktopTest::Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // g_spawn_sync needs a null-terminated argv. The pointers stay valid because argv keeps the
    // strings alive for the whole call.
    args.push_back(nullptr);
    int status = 0;
    // G_SPAWN_SEARCH_PATH lets a bare program name be found through PATH. Output is not captured.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr))
        return -1;
    // A program ended by a signal also gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace desktop_test
