#pragma once
// The start-up picture: a borderless window of a given size that stretches a JPEG over its
// whole area and stays above its owner. No task-bar entry. UI thread only.
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace plat::gui {

class MainWindow;

class SplashWindow {
  public:
    // `jpeg` holds the picture's bytes; throws std::runtime_error when they do not decode.
    SplashWindow(MainWindow& owner, int width, int height, std::string_view jpeg);
    ~SplashWindow();
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;

    // Shows it centred on the primary monitor (integer halves, like the main window).
    void Show();
    void Hide();
    bool IsVisible() const;
    GtkWindow* Gtk() const { return window_; }

  private:
    GtkWindow* window_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace plat::gui
