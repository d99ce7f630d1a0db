#pragma once
// The console's entry: one console per desktop session; the message store, the main form and
// the splash; the message loop; and the shutdown in its fixed order.
namespace console {

// Exit code 0 for a normal end and for a second start that handed off to the running console;
// 1 when an error escaped to the top (a missing web view engine among them), after an error
// box has shown its text. Runs on the program's main thread, which becomes the UI thread.
int StartConsole();

}  // namespace console
