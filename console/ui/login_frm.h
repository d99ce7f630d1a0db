#pragma once
// The splash form: the start-up picture over the main window while the start page loads.
// The picture is one JPEG of 330 × 220 pixels, made at build time and kept inside the
// program, stretched to the splash size. UI thread only.
#include <string_view>

#include "platform/gui/splash_window.h"

namespace plat::gui {
class MainWindow;
}

namespace console {

// The JPEG's bytes (generated source).
std::string_view SplashPicture();

class LoginFrm {
  public:
    // The splash's size, the main window's size until the login.
    static constexpr int kWidth = 452;
    static constexpr int kHeight = 248;

    // Created hidden, above aOwner.
    explicit LoginFrm(plat::gui::MainWindow& aOwner);

    void Show() { splash_.Show(); }
    void Hide() { splash_.Hide(); }
    bool IsVisible() const { return splash_.IsVisible(); }

  private:
    plat::gui::SplashWindow splash_;
};

}  // namespace console
