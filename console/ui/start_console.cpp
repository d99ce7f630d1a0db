#include "console/ui/start_console.h"

#include <exception>
#include <memory>
#include <optional>

#include "common/http_client.h"
#include "common/logger.h"
#include "console/core/message_store.h"
#include "console/ui/login_frm.h"
#include "console/ui/main_frm.h"
#include "platform/gui/application.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/handoff.h"
#include "platform/gui/message_loop.h"
#include "platform/open_file_limit.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"

namespace console {
namespace {

constexpr char kMappingName[] = "9Y416438-9D0S-3136-6409-93710511R307}occcwxy";

void ShowError(const char* aText) {
    plat::gui::ShowErrorBox(plat::ProgramFileName(), aText, nullptr);
}

// Opened before the main form starts the link. A store that does not open is shown in an
// error box and the start goes on with the store in memory: payments are then checked for
// repeats within the run only, and every payment notice says so.
std::unique_ptr<DataModuleSqlLite> CreateDataModule() {
    auto store = std::make_unique<DataModuleSqlLite>();
    try {
        store->DataModuleCreate();
    } catch (const StoreError& e) {
        ShowError(e.what());
    }
    return store;
}

}  // namespace

int StartConsole() {
    // The command server holds a descriptor for each client connection.
    plat::RaiseOpenFileLimit();
    common::Logger();
    if (!plat::gui::ClaimSingleInstance(kMappingName)) {
        common::ShutdownLogger();
        return 0;
    }

    int exitCode = 0;
    std::optional<plat::gui::UiThread> uiThread;
    std::unique_ptr<DataModuleSqlLite> store;
    std::unique_ptr<MainFrm> mainFrm;
    std::unique_ptr<LoginFrm> loginFrm;
    try {
        plat::gui::InitApplication();
        uiThread.emplace();
        store = CreateDataModule();
        mainFrm = std::make_unique<MainFrm>(*store);
        loginFrm = std::make_unique<LoginFrm>(mainFrm->Window());
        mainFrm->SetLoginFrm(loginFrm.get());
        plat::StoreMainWindowHandle(mainFrm->Handle());
        plat::gui::TerminationWatch terminationWatch([&mainFrm] { mainFrm->N1Click(); });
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
