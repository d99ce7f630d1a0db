#pragma once
// Shared set-up of the desktop tests: GTK on the X11 display of run-with-display.sh (window
// manager and notification area running), a UI thread, and ways to look at the X server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/message_loop.h"
#include "platform/window_messages.h"

typedef struct _GtkWindow GtkWindow;

namespace desktop_test {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Handles events and messages until the predicate holds or the time is up. The default
    // deadline leaves room for a window manager on a machine busy with other tests: it only
    // counts when the predicate never holds.
    static bool Pump(const std::function<bool()>& predicate,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Handles events for a while (lets the window manager and the server settle).
    static void Settle(std::chrono::milliseconds time = std::chrono::milliseconds(200));

    // The window's inside in root coordinates, as the X server has it.
    static Box Geometry(plat::WindowHandle window);
    // The window manager's frame around the window (the window itself without a frame), in
    // root coordinates.
    static Box FrameGeometry(plat::WindowHandle window);
    // The functions field of the window's _MOTIF_WM_HINTS; nullopt when it sets none.
    static std::optional<unsigned long> MotifFunctions(plat::WindowHandle window);
    // The X window of a realised GTK window.
    static plat::WindowHandle XidOf(GtkWindow* window);
    // True when the server shows the window (mapped and not iconic).
    static bool Viewable(plat::WindowHandle window);
    // Position in the root window's stacking order of the window's top-level frame (higher =
    // nearer the front).
    static int StackingIndex(plat::WindowHandle window);
    // True while the window manager manages the window (it keeps WM_STATE on it until it has
    // let a withdrawn window go).
    static bool Managed(plat::WindowHandle window);
    // Names in _NET_WM_STATE of the window.
    static std::vector<std::string> WmState(plat::WindowHandle window);

    // Runs a program and waits for it; returns its exit status (-1 when it did not run).
    static int Run(const std::vector<std::string>& argv);

    plat::gui::UiThread ui_;
};

}  // namespace desktop_test
