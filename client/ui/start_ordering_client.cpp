/*
 * Claims the single-instance name, builds and shows the main window on the UI thread, and runs the
 * message loop until it ends. A std::exception escaping any of these is shown in an error box and
 * makes the exit code 1. Teardown runs on both paths in the same order.
 */
#include "client/ui/start_ordering_client.h"

#include <exception>
#include <memory>
#include <optional>

#include "client/ui/main_kvor.h"
#include "common/http_client.h"
#include "common/logger.h"
#include "platform/gui/application.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/handoff.h"
#include "platform/gui/message_loop.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"

namespace client {
namespace {

constexpr char kMappingName[] = "9Y416438-9D0S-3136-6409-93710511R307}occcwxyjd";

}  // namespace

int StartOrderingClient() {
    common::Logger();
    // A second start returns 0 at once, after closing the logger it opened.
    if (!plat::gui::ClaimSingleInstance(kMappingName)) {
        common::ShutdownLogger();
        return 0;
    }

    int exitCode = 0;
    std::optional<plat::gui::UiThread> uiThread;
    std::unique_ptr<MainKvor> mainKvor;
    try {
        plat::gui::InitApplication();
        uiThread.emplace();
        mainKvor = std::make_unique<MainKvor>();
        plat::StoreMainWindowHandle(mainKvor->Handle());
        // The watch is destroyed at the end of the try block, so its callback cannot reach the
        // window after the reset below.
        plat::gui::TerminationWatch terminationWatch([&mainKvor] { mainKvor->N1Click(); });
        mainKvor->Show();
        plat::gui::RunMessageLoop();
    } catch (const std::exception& e) {
        plat::gui::ShowErrorBox(plat::ProgramFileName(), e.what(), nullptr);
        exitCode = 1;
    }

    // From here on a new start becomes the first instance.
    plat::CloseMapFile();
    mainKvor.reset();
    common::SetHttpServerIp("");
    // The window goes before the UI thread object, the reverse of their creation.
    uiThread.reset();
    common::ShutdownLogger();
    return exitCode;
}

}  // namespace client
