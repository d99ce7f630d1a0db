/*
 * Turns a connection state into what the main window shows, and turns an accepted binding into a
 * connected state posted to the window.
 */
#include "console/core/connection_state.h"

namespace console {

ConStateTexts ConStateDisplay(int32_t aState) {
    // Only state 1 reads as connected; 0 and any other value show the disconnected label.
    return ConStateTexts{aState == 1 ? "以连接" : "断开连接",
                         "constate(" + std::to_string(aState) + ")"};
}

bool PostBindingAccepted(const HeadPackClient& aPack, plat::WindowHandle aMainWindow) {
    if (aPack.Msg_Id != kMsgBinding)
        return false;
    plat::PostWindowMessage(aMainWindow, plat::WM_CONSTATE, 1, 0);
    return true;
}

}  // namespace console
