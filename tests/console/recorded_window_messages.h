#pragma once
// The window-message layer for the console core's tests, which run without a GUI loop:
// posted messages are recorded, sent ones answer 0, and a wait polls.
#include <vector>

#include "platform/window_messages.h"

namespace testing_support {

struct RecordedMessage {
    plat::WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

std::vector<RecordedMessage> RecordedPosts();
void ClearRecordedPosts();

}  // namespace testing_support
