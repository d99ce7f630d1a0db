#pragma once
// The ordering client's main window: the ordering pages in a web view filling the window, and
// the tray icon whose menu holds the only exit. The close box only minimises the window.
//
// UI thread only. The window is created once: the single-instance block holds its handle for
// the whole run.
#include <cstdint>
#include <memory>

#include "platform/gui/main_window.h"
#include "platform/gui/tray_icon.h"
#include "platform/window_messages.h"
#include "platform/wke/web_view.h"

namespace client {

inline constexpr char kClientCaption[] = "商品客户端";

class MainKvor {
  public:
    // The first size of the whole window, borders and caption included.
    static constexpr int kOuterWidth = 1346;
    static constexpr int kOuterHeight = 846;

    // Builds the form (its window realised, so the handle exists) and runs FormCreate.
    MainKvor();
    ~MainKvor();
    MainKvor(const MainKvor&) = delete;
    MainKvor& operator=(const MainKvor&) = delete;

    plat::WindowHandle Handle() const { return window_.Handle(); }

    // Shows the window. The first showing creates the web view, which loads the engine and
    // throws its error when the engine is missing; then FormShow runs.
    void Show();

    // The tray menu's "退出" (and the page's JsExitExe): the window really closes and the
    // message loop ends.
    void N1Click();
    // The tray icon's click: hides a shown window, shows, restores and raises a hidden one.
    void trycn1Click();

    intptr_t WndProc(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam);

  private:
    void FormCreate();
    void FormShow();
    bool FormClose();
    void LoadMainPage();

    bool FIsLoad = false;
    bool FIsClose = false;

    plat::gui::MainWindow window_;
    std::unique_ptr<plat::gui::TrayIcon> trycn1;
    // Last: goes first, before the window the page functions act on.
    std::unique_ptr<plat::WebView> WkeWebBrowser1;
};

}  // namespace client
