#pragma once
// The notification-area icon with the program's icon, a tooltip, a left-click action and a
// right-click menu (XEmbed system tray). UI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace plat::gui {

struct TrayMenuItem {
    std::string label;  // UTF-8, e.g. "退出"
    std::function<void()> onActivate;
};

class TrayIcon {
  public:
    // Visible from creation. Actions run on the UI thread from the main loop.
    TrayIcon(const std::string& tooltip, std::function<void()> onClick,
             const std::vector<TrayMenuItem>& menu);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // True once a notification area has taken the icon in.
    bool IsEmbedded() const;
    GtkStatusIcon* Gtk() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::gui
