#pragma once
// What both programs' entries do around their message loop: open the display on the X11
// back-end, and turn a request to end the process into the program's own exit.
// UI thread only.
#include <functional>
#include <vector>

namespace plat::gui {

// Opens the display with GTK on X11 only (XWayland on Wayland): window handles are X11 window
// ids. Throws std::runtime_error when there is no display.
void InitApplication();

// While it lives, SIGTERM, SIGINT and SIGHUP (the session ending, a service manager, Ctrl+C)
// run onRequest on the UI thread, so the program ends through its own exit in its order and
// the logs are written out. Outside that time the signals end the process as usual.
class TerminationWatch {
  public:
    explicit TerminationWatch(std::function<void()> onRequest);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

  private:
    std::function<void()> onRequest_;
    std::vector<unsigned> watches_;
};

}  // namespace plat::gui
