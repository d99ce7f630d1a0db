#pragma once
// The UI thread's message loop on GLib's default main context, and the message layer of
// platform/window_messages.h on top of it.
//
// The UI thread is the thread that creates the UiThread object (one at a time). Posted and
// sent messages go into one queue, handled in order by a main-context source on that thread;
// the window's procedure is looked up when the message is handled, so a message to a window
// without a procedure is dropped (a send returns 0).
//
// Shutdown: ~UiThread closes the layer. Messages still queued are dropped, senders still
// waiting get 0, and from then on a post is dropped and a send returns 0 at once. Between the
// end of RunMessageLoop and ~UiThread the UI thread must only wait for workers through
// WaitKeepingMessages (a worker may be blocked in a send meanwhile).
//
// Everything here except the window_messages.h calls is for the UI thread only.
namespace plat::gui {

class UiThread {
  public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;
};

// True on the thread that owns the current UiThread.
bool IsUiThread();

// Runs the loop until QuitMessageLoop(); a quit asked before the run makes it return at once.
void RunMessageLoop();
void QuitMessageLoop();

// Handles every event and message that is waiting, then returns (Application.ProcessMessages).
void ProcessPendingEvents();

}  // namespace plat::gui
