#include "console/ui/start_console.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/http_client.h"
#include "common/logger.h"
#include "console/core/message_store.h"
#include "console/ui/login_frm.h"
#include "console/ui/main_frm.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/handoff.h"
#include "platform/gui/message_loop.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"

namespace console {
namespace {

constexpr char kMappingName[] = "9Y416438-9D0S-3136-6409-93710511R307}occcwxy";

void ShowError(const char* aText) {
    plat::gui::ShowErrorBox(plat::ProgramFileName(), aText, nullptr);
}

// The window handle is an X11 window id: the toolkit runs on X11 only (XWayland on Wayland).
void InitApplication() {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("cannot open the X display");
}

// Opened before the main form starts the link. A store that does not open is shown in an
// error box and the start goes on without it: payments are then not checked for repeats.
std::unique_ptr<DataModuleSqlLite> CreateDataModule() {
    auto store = std::make_unique<DataModuleSqlLite>();
    try {
        store->DataModuleCreate();
    } catch (const StoreError& e) {
        ShowError(e.what());
    }
    return store;
}

// While it lives, a request to end (the session ending, a service manager, Ctrl+C) closes the
// main window as the tray's "退出" does, so the shutdown runs in its order and the logs are
// written out. Outside that time (start-up, error boxes, shutdown) the signal ends the process.
class TerminationWatch {
  public:
    explicit TerminationWatch(MainFrm& aMainFrm) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            watches_.push_back(g_unix_signal_add(signal, Close, &aMainFrm));
    }
    ~TerminationWatch() {
        for (guint watch : watches_)
            g_source_remove(watch);
    }
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

  private:
    static gboolean Close(gpointer aMainFrm) {
        static_cast<MainFrm*>(aMainFrm)->N1Click();
        return G_SOURCE_CONTINUE;
    }

    std::vector<guint> watches_;
};

}  // namespace

int StartConsole() {
    common::Logger();
    if (!plat::CreateMapFile(kMappingName, plat::WM_SHOWMAINFRM,
                             [](plat::WindowHandle aWindow, uint32_t aMessage) {
                                 plat::gui::SendHandoffMessage(aWindow, aMessage);
                             })) {
        common::ShutdownLogger();
        return 0;
    }

    int exitCode = 0;
    std::optional<plat::gui::UiThread> uiThread;
    std::unique_ptr<DataModuleSqlLite> store;
    std::unique_ptr<MainFrm> mainFrm;
    std::unique_ptr<LoginFrm> loginFrm;
    try {
        InitApplication();
        uiThread.emplace();
        store = CreateDataModule();
        mainFrm = std::make_unique<MainFrm>(*store);
        loginFrm = std::make_unique<LoginFrm>(mainFrm->Window());
        mainFrm->SetLoginFrm(loginFrm.get());
        plat::StoreMainWindowHandle(mainFrm->Handle());
        TerminationWatch terminationWatch(*mainFrm);
        mainFrm->Show();
        plat::gui::RunMessageLoop();
    } catch (const std::exception& e) {
        ShowError(e.what());
        exitCode = 1;
    }

    // From here on a new start becomes the first instance.
    plat::CloseMapFile();
    if (mainFrm)
        mainFrm->SetLoginFrm(nullptr);
    loginFrm.reset();
    // Stops the workers (the link's wait keeps handling sent messages), then the web view.
    mainFrm.reset();
    // The link has ended: nothing reaches the store any more.
    store.reset();
    common::SetHttpServerIp("");
    uiThread.reset();
    common::ShutdownLogger();
    return exitCode;
}

}  // namespace console
