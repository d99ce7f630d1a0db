#pragma once
// Window messages between threads of one process, on top of the UI thread's main loop.
// Free of any GUI header so that the core can post and send without knowing the toolkit.
// (Interface agreed for all callers; the GUI layer implements it.)
#include <cstdint>
#include <functional>

namespace plat {

// The X11 window id of a top-level window (32 bits, like the handle the programs store).
using WindowHandle = uint32_t;

constexpr uint32_t WM_CONSTATE = 6028;
constexpr uint32_t WM_TOPMSG = 6031;
constexpr uint32_t WM_SHOWMAINFRM = 6032;

// A window's message handler, the WndProc of our windows: (message, wParam, lParam) → result.
using WindowProc = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// Registers the handler of a window; called on the UI thread. Replaces an earlier one.
void RegisterWindowProc(WindowHandle window, WindowProc proc);
void UnregisterWindowProc(WindowHandle window);

// Queues the message for the UI thread and returns at once. A message to a window without a
// handler (or after it is gone) is dropped.
void PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Runs the message on the UI thread and waits until it has been handled; on the UI thread
// itself it runs at once. Returns the handler's result, 0 when the window has no handler.
intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);

// On the UI thread: waits until done() holds, handling posted and sent messages meanwhile, so
// that a worker blocked in SendWindowMessage can finish. Off the UI thread: plain polling.
void WaitKeepingMessages(const std::function<bool()>& done);

}  // namespace plat
