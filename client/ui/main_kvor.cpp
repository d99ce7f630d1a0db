/*
 * Runs the ordering client's main window. The constructor sets up a title bar without maximise, a
 * close handler, a tray icon whose one menu item exits, a window-procedure hook and handoff
 * messages. Show makes the web view once, and the first showing reads SetConfig.ini, loads the
 * page and binds the script functions, with FIsLoad keeping that to once. FIsClose is set only by
 * N1Click, from the tray menu or the page's exit handler, and until then FormClose turns any close
 * into a minimise. A WM_SHOWMAINFRM message restores and raises the window and runs FormShow.
 */
#include "client/ui/main_kvor.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "client/core/http_client.h"
#include "client/ui/client_script_bindings.h"
#include "common/http_client.h"
#include "page_functions/core/page_user_agent.h"
#include "page_functions/core/settings_page_functions.h"
#include "platform/ansi_codec.h"
#include "platform/gui/handoff.h"
#include "platform/profile.h"
#include "platform/program_paths.h"

namespace client {

MainKvor::MainKvor() : window_(kClientCaption) {
    window_.SetTitleBarWithoutMaximise();
    window_.SetCloseHandler([this] { return FormClose(); });
    // A click on the icon toggles the window; its menu exits through N1Click.
    trycn1 = std::make_unique<plat::gui::TrayIcon>(
        kClientCaption, [this] { trycn1Click(); },
        std::vector<plat::gui::TrayMenuItem>{{"退出", [this] { N1Click(); }}});
    plat::RegisterWindowProc(Handle(),
                             [this](uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) {
                                 return WndProc(aMessage, aWParam, aLParam);
                             });
    plat::gui::ReceiveHandoffMessages(window_, plat::WM_SHOWMAINFRM);
    FormCreate();
}

MainKvor::~MainKvor() {
    // Removes the hook, whose lambda captures this, so no message reaches WndProc after
    // destruction.
    plat::UnregisterWindowProc(Handle());
}

// The window manager chooses where the window first goes.
void MainKvor::FormCreate() {
    FIsLoad = false;
    FIsClose = false;
    window_.ResizeOuter(kOuterWidth, kOuterHeight);
}

void MainKvor::Show() {
    // The web view is created once; later calls reuse it.
    if (!WkeWebBrowser1) {
        WkeWebBrowser1 = std::make_unique<plat::WebView>(GTK_CONTAINER(window_.Gtk()));
        WkeWebBrowser1->SetUserAgent(page_functions::kPageUserAgent);
    }
    window_.Show();
    FormShow();
}

// Later showings neither reload the page nor bind again.
void MainKvor::FormShow() {
    if (FIsLoad || !WkeWebBrowser1)
        return;
    LoadMainPage();
    FIsLoad = true;
}

// Only an asked-for exit closes; the close box, the window menu and the keyboard minimise.
bool MainKvor::FormClose() {
    if (FIsClose)
        return true;
    window_.Minimise();
    return false;
}

void MainKvor::LoadMainPage() {
    gtk_widget_show(WkeWebBrowser1->Widget());
    const std::string settings = plat::ProgramFolder() + page_functions::kSetConfigIni;
    const plat::AnsiString url = plat::ReadProfileString(settings, "con", "httpurl", "127.0.0.1");
    common::SetHttpServerIp(plat::ReadProfileString(settings, "vrok", "ip", ""));
    common::SetHttpServerPort(plat::ReadProfileString(settings, "vrok", "port", "8001"));
    WkeWebBrowser1->LoadUrl(plat::AnsiToUtf16(url));

    // Bound in the same turn as the load request, so before the page runs any script.
    auto target = std::make_shared<page_functions::ScriptWindowTarget>();
    target->window = &window_;
    // Looks the widget up at call time rather than capturing it.
    target->webViewWidget = [this] { return WkeWebBrowser1 ? WkeWebBrowser1->Widget() : nullptr; };
    target->exitHandler = [this] { N1Click(); };
    target->httpSend = BillingHttpSend;
    BindClientScriptFunctions(std::move(target));
}

void MainKvor::N1Click() {
    // Set before Close so that FormClose, called from the close handler, lets this close through.
    FIsClose = true;
    window_.Close();
}

void MainKvor::trycn1Click() {
    if (window_.ToggleFromTray())
        FormShow();
}

intptr_t MainKvor::WndProc(uint32_t aMessage, uintptr_t, intptr_t) {
    if (aMessage == plat::WM_SHOWMAINFRM) {
        window_.ShowRestoreAndRaise();
        FormShow();
    }
    // Returns 0 for every message, WM_SHOWMAINFRM included.
    return 0;
}

}  // namespace client
