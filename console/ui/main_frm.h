#pragma once
// The console's main form: the one window of the program, a web view showing the billing
// server's sales pages, a hidden test bar above it and the tray icon. It starts the workers
// (voice announcer, TCP link, command server) when it is created, loads the start page and binds
// the page functions when it is first shown, dispatches the console's window messages, and stops
// the workers when it is destroyed.
//
// UI thread only. The window is created once and never re-created: the link, the
// command server and the single-instance block hold its handle for the whole run.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console/core/top_notices.h"
#include "platform/gui/main_window.h"
#include "platform/gui/notice_window.h"
#include "platform/gui/tray_icon.h"
#include "platform/window_messages.h"
#include "platform/wke/web_view.h"

namespace console {

class DataModuleSqlLite;
class LoginFrm;
class PlaySound;
class PushHandler;
class ReportPrinting;

inline constexpr char kConsoleCaption[] = "吧台商品销售";

class MainFrm {
  public:
    // The sizes of the two phases: under the splash, and working after the login.
    static constexpr int kSplashWidth = 452;
    static constexpr int kSplashHeight = 248;
    static constexpr int kWorkingWidth = 1200;
    static constexpr int kWorkingHeight = 780;

    // Builds the form (its window realised, so the handle exists) and runs FormCreate; an
    // error there is shown in an error box and skips the rest of FormCreate. aStore is the
    // message store the pushed-message handler uses; it outlives the form.
    explicit MainFrm(DataModuleSqlLite& aStore);
    // FormDestroy, then the components: the web view (the engine finishes), the tray icon.
    ~MainFrm();
    MainFrm(const MainFrm&) = delete;
    MainFrm& operator=(const MainFrm&) = delete;

    plat::WindowHandle Handle() const { return window_.Handle(); }
    plat::gui::MainWindow& Window() { return window_; }
    // The splash that the first showing shows and the first load end hides; null detaches it.
    void SetLoginFrm(LoginFrm* aLoginFrm) { loginFrm_ = aLoginFrm; }

    // Shows the window. The first showing creates the web view, which loads the engine and
    // throws its error when the engine is missing; then FormShow runs.
    void Show();

    // The page reported the login: 1200 × 780, centred on the primary screen, then the
    // waiting window messages are handled.
    void LoginOkChangeFrm();
    // The tray icon's click: hides a shown window, shows, restores and raises a hidden one.
    void trycn1Click();
    // The tray menu's "退出": closes the main window, which ends the message loop.
    void N1Click();

    intptr_t WndProc(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam);

  private:
    void BuildComponents();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void InitWebPage();
    void WkeWebBrowser1LoadEnd();
    void TellLinkKeyMissing();
    void BitBtn1Click();
    void Button3Click();
    // The test bar's designer buttons, also run by the page: the sales receipt's and the
    // shift handover's designer on their sample documents.
    void BitBtn2Click();
    void Button1Click();
    void ConStateBranch(uintptr_t aState);
    void SendConStateToPage(int32_t aState);
    void RunJs(const std::string& aScript);
    NoticeEnvironment MakeNoticeEnvironment();

    DataModuleSqlLite& store_;
    LoginFrm* loginFrm_ = nullptr;
    int32_t FConState = 0;
    bool FIsLoad = false;
    // Set when FormCreate left the link off for want of its key; the first load end tells the
    // cashier and the page.
    bool linkKeyMissing_ = false;
    bool firstLoadEnded_ = false;

    plat::gui::MainWindow window_;
    // Widgets owned by the window.
    GtkWidget* Panel1 = nullptr;
    GtkWidget* Panel2 = nullptr;
    GtkWidget* Label1 = nullptr;
    GtkWidget* Edit1 = nullptr;
    std::unique_ptr<plat::gui::TrayIcon> trycn1;
    std::unique_ptr<plat::gui::NoticeManager> dxAlertWindowManager1;
    std::unique_ptr<PlaySound> FPlaySound;
    std::unique_ptr<PushHandler> pushHandler_;
    // The report variables, rows table and templates' output, for the whole run.
    std::unique_ptr<ReportPrinting> reportPrinting_;
    // Last: goes first, before everything the page functions and the load end use.
    std::unique_ptr<plat::WebView> WkeWebBrowser1;
};

}  // namespace console
