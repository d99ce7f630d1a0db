#pragma once
// The connection state of the TCP link as the main window shows it (WM_CONSTATE, 6028):
// the link posts it on every connect and every end of a connection, and the main form's
// handler posts 1 once more when the service accepts the account binding (message 6026).
#include <cstdint>
#include <string>

#include "console/core/top_comm.h"
#include "platform/window_messages.h"

namespace console {

struct ConStateTexts {
    std::string label;   // the test bar's label, UTF-8: "以连接" for 1, else "断开连接"
    std::string script;  // the page call: "constate(" + the state in decimal + ")"
};

// What the WM_CONSTATE branch shows for wParam aState.
ConStateTexts ConStateDisplay(int32_t aState);

// The 6026 branch of the handler of received messages (link thread): posts WM_CONSTATE with
// wParam 1 and lParam 0 to the main window. False, doing nothing, for any other message.
bool PostBindingAccepted(const HeadPackClient& aPack, plat::WindowHandle aMainWindow);

}  // namespace console
