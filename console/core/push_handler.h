#pragma once
// The console's handler of the messages its TCP link hands on (RevcTopMessage): the service's
// acceptance of the account binding becomes the connected state, and a pushed JSON message
// (message 6031) becomes voice announcements, a look-up in the message store, a notice on the
// main window and, for a payment, the acknowledgement on the link.
//
// Threads: constructed and attached on the UI thread; RevcTopMessage and GetTopAddMoneyMessage
// run on the link thread only. The link thread reaches the window side only through window
// messages to the main window: WM_CONSTATE posted, WM_TOPMSG sent (the link thread waits until
// the notice is shown; the UI side is top_notices.h).
//
// The main form wires it right after StartClientSocket, the store and the announcer already in
// place, and keeps it until FreeClientSocket has returned:
//   pushHandler = std::make_unique<PushHandler>(
//       mainWindow, ProductionPushEnvironment(mainWindow, store, playSound, *TcpClientThread));
//   TcpClientThread->SetOnEventReadData(pushHandler->AsEventReadData());
#include <cstdint>
#include <functional>

#include "common/logger.h"
#include "common/memory_stream.h"
#include "console/core/client_socket_thread.h"
#include "console/core/top_comm.h"
#include "platform/ansi_codec.h"
#include "platform/json.h"
#include "platform/window_messages.h"

namespace console {

class DataModuleSqlLite;
class PlaySound;

// What the handler uses of its surroundings; ProductionPushEnvironment gives the real ones.
struct PushEnvironment {
    // The message store's check: true when aMsgid was recorded before. May throw.
    std::function<bool(const plat::AnsiString& aMsgid)> checkMsgId;
    // Records aMsgid with the whole push text aMsg in the message store. May throw.
    std::function<void(const plat::AnsiString& aMsgid, const plat::AnsiString& aMsg)> recordMsgId;
    // False while the store remembers identifiers for this run only (it did not open).
    std::function<bool()> storeOpen;
    // Queues a voice item (a WAV name of "swav", or "=" and a number text).
    std::function<void(const plat::AnsiString& aStr)> addList;
    // Queues the acknowledgement of a payment on the link.
    std::function<void(const plat::AnsiString& aMsgId)> sendMsgId;
    // Sends WM_TOPMSG to the main window and returns when it has been handled. wParam points
    // to a zero-terminated ANSI text that stays valid until the call returns.
    std::function<void(uintptr_t wParam, intptr_t lParam)> sendTopMsg;
    // Never throws (WriteLog).
    std::function<void(const plat::AnsiString& aText, common::LogType aType)> log;
};

// The store, the announcer and the link of the console, WriteLog, and WM_TOPMSG sent to
// aMainWindow. All must outlive the handler's last call (the link stops before they go).
PushEnvironment ProductionPushEnvironment(plat::WindowHandle aMainWindow, DataModuleSqlLite& aStore,
                                          PlaySound& aPlaySound, ClientSocketThread& aLink);

class PushHandler {
  public:
    PushHandler(plat::WindowHandle aMainWindow, PushEnvironment aEnv);

    // The link's OnEventReadData: 6026 posts WM_CONSTATE 1 to the main window, 6031 goes to
    // GetTopAddMoneyMessage, anything else is ignored. aStream stands after the header.
    void RevcTopMessage(common::MemoryStream& aStream, const HeadPackClient& aPack);
    // Handles one push (the payload text at the stream's position). Never lets a failure
    // out: it is logged with "=GetTopAddMoneyMessage=" and ends the handling of that push.
    void GetTopAddMoneyMessage(common::MemoryStream& aStream) noexcept;

    // RevcTopMessage as the link's handler type; the handler must outlive the link's run.
    EventReadData AsEventReadData();

  private:
    void HandlePush(const plat::AnsiString& aPush);
    void HandlePayment(const plat::AnsiString& aPush, const plat::JsonValue& aRoot);
    void AnnouncePayment(const plat::JsonValue& aRoot, const plat::JsonValue& aMsg);
    // An empty identifier is never recorded: it could not tell a repeat from a new payment.
    void Record(const plat::AnsiString& aMsgId, const plat::AnsiString& aPush);

    const plat::WindowHandle mainWindow_;
    PushEnvironment env_;
};

}  // namespace console
