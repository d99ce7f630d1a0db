#pragma once
// The ordering client's entry: one client per desktop session, the main window, the message
// loop, and the shutdown.
namespace client {

// Exit code 0 for a normal end and for a second start that handed off to the running client;
// 1 when an error escaped to the top (a missing web view engine among them), after an error
// box has shown its text. Runs on the program's main thread, which becomes the UI thread.
int StartOrderingClient();

}  // namespace client
