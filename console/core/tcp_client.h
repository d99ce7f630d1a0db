#pragma once
// The console's one TCP link, TcpClientThread: started by the main form's creation, stopped by
// its destruction, used by the page's login report and the test bar's button.
//
// Threads: every function here runs on the UI thread.
#include <cstdint>
#include <memory>

#include "console/core/client_socket_thread.h"
#include "platform/ansi_codec.h"
#include "platform/window_messages.h"

namespace console {

// The message service's port; not a setting.
constexpr int kLinkPort = 8885;

// The link, or empty: before StartClientSocket, after FreeClientSocket, and when no link key
// is set.
extern std::unique_ptr<ClientSocketThread> TcpClientThread;

// The message service's host: "dovad.ini" beside the program, [msg] "msgurl", default
// "127.0.0.1", with every "http://" (in this case only) removed.
plat::AnsiString ReadLinkHost();

// The real clock, window messages, log and the fixed time limits.
LinkEnvironment ProductionLinkEnvironment();

// Starts the link to ReadLinkHost() on aPort with the link key of "keys.ini". Without the key
// the link stays off (TcpClientThread empty) and the error log says why. Attach the handler
// right after it returns: TcpClientThread->SetOnEventReadData(...).
void StartClientSocket(plat::WindowHandle aMainHanld, int aPort = kLinkPort);

// Stops the link and waits for its thread while handling the messages sent to the UI thread's
// windows (the link may be waiting inside one); TcpClientThread is empty afterwards. Nothing
// to do without a link.
void FreeClientSocket();

// The login report's account part: LoginWbAcc := aAcc, then the binding on the link (stored,
// sent when connected, re-sent after every connect). Works without a link.
void LoginSaveAccWbid(const plat::AnsiString& aAcc, int32_t aWbid);

// The test bar's Button2: sends the binding of account "a001" and id 83.
void Button2Click();

}  // namespace console
