#pragma once
// The X11 side of the single-instance handoff (platform/single_instance.h).
//
// A second start sends the running instance's main window an X client message of our own type
// carrying the message number and a reply window of its own; the running instance handles it
// through the window's procedure on its UI thread and then answers on the reply window. So the
// send returns only once the message has been handled, as a synchronous window message would;
// it returns early when the window does not exist or goes away, and gives up after `timeout`
// when the running instance never answers (a hung instance must not hang the new start).
#include <chrono>
#include <cstdint>

#include "platform/window_messages.h"

namespace plat::gui {

class MainWindow;

// Second start, before any GTK use: opens its own connection to $DISPLAY. True when the
// message was handled. Parameters of the message are always 0.
bool SendHandoffMessage(WindowHandle window, uint32_t message,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The start of a program that runs once per desktop session: CreateMapFile under mappingName,
// a second start handing WM_SHOWMAINFRM to the running instance's window. False when the new
// start must end: another instance of this account runs and has been told to come to the
// front (silently), or an instance of another account runs or the block cannot be set up
// (said on the standard error).
bool ClaimSingleInstance(const char* mappingName);

// Running instance, UI thread: accepts the handoff `message` (and no other number: any client
// of the display may send these) for the window, and dispatches it to the window's procedure
// with both parameters 0. Lasts as long as the window.
void ReceiveHandoffMessages(MainWindow& window, uint32_t message);

}  // namespace plat::gui
