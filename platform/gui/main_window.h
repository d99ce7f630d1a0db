#pragma once
// A program's main window: a GTK top-level window on the X11 back-end whose X window id is the
// WindowHandle the message layer, the single-instance block and the workers know it by. The
// window is realised at creation, so the handle exists from the start and never changes.
//
// UI thread only. Showing the window shows the window itself, not its children: whoever adds a
// child (the web view) shows it.
#include <functional>
#include <optional>
#include <string>

#include "platform/window_messages.h"

typedef struct _GtkWindow GtkWindow;

namespace plat::gui {

class MainWindow {
  public:
    // Created hidden, with the program's icon and the title (UTF-8), which also names its
    // task-bar entry.
    explicit MainWindow(const std::string& title);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    WindowHandle Handle() const { return handle_; }
    GtkWindow* Gtk() const { return window_; }

    void SetBorderless(bool borderless);
    // The size of the window's inside (for a borderless window, the whole window).
    void Resize(int width, int height);
    // The size of the whole window, the window manager's frame (borders and caption)
    // included: the inside is fitted once the manager has told the frame's widths.
    void ResizeOuter(int width, int height);
    // Asks the window manager for a title bar without the maximise button (and no maximise
    // in the window menu); maximising from the program still works. Managers that ignore
    // these hints keep their usual title bar.
    void SetTitleBarWithoutMaximise();
    // Left = half the primary monitor's width minus half the window's width, top likewise,
    // each half rounded down; the monitor's full size counts (task bar included), and the
    // result may lie partly off the screen.
    void CentreOnPrimaryMonitor();

    // A window shown again comes back where it was hidden, as the window manager would
    // otherwise place it anew.
    void Show();
    void Hide();
    // True while shown, minimised or not.
    bool IsVisible() const;
    void Minimise();
    bool IsMinimised() const;
    // Leaves the minimised state.
    void Restore();
    void Maximise();
    void Unmaximise();
    bool IsMaximised() const;

    // Brings the window to the front without leaving it on top (keep-above set and cleared,
    // the X window raised) and activates it when it is shown and not minimised. Neither shows
    // a hidden window nor restores a minimised one.
    void RaiseWithoutKeepingOnTop();
    // Show, leave the minimised state, raise: the tray click's and the second start's steps.
    void ShowRestoreAndRaise();
    // A tray icon's click: hides a shown window (a minimised one counts as shown), brings a
    // hidden one back with ShowRestoreAndRaise. True when it brought the window back.
    bool ToggleFromTray();

    // Lets the user drag the window with the mouse while the left button stays down, as a
    // caption drag would, and returns when it is released; window messages are handled
    // meanwhile. Returns false at once when the button is not down.
    bool MoveWithMouse();

    // Decides on a close (close box, window manager, Close()): true lets it close. The
    // default lets every close through.
    void SetCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }
    // Closes like the close box: when the handler agrees, the window hides and the message
    // loop ends (it is the program's main window). Returns whether it closed.
    bool Close();

  private:
    void FitOuterSize();

    GtkWindow* window_ = nullptr;
    WindowHandle handle_ = 0;
    int width_ = 0;  // the size last asked for: a mapped window reports its new size late
    int height_ = 0;
    std::optional<std::pair<int, int>> keptPosition_;  // where the hidden window was
    int outerWidth_ = 0;  // the outer size waiting for the frame to be known; 0: none
    int outerHeight_ = 0;
    std::function<bool()> closeHandler_;
};

// Places a window of the given outer size at the integer-halves centre of the primary monitor.
void CentreOnPrimaryMonitor(GtkWindow* window, int width, int height);

}  // namespace plat::gui
