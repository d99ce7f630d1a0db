#pragma once
// The ordering client's request builder: the pages' HTTP calls go, sealed with the HTTP key, to
// the console's command server (HttpServerIp and HttpServerPort, from "SetConfig.ini" [vrok]),
// which relays them to the billing server.
#include "platform/ansi_codec.h"

namespace client {

// The console's relay path.
inline constexpr char kRelayPath[] = "jfserver";
// Longer than the relay's own call to the billing server, so that a client is never told
// "failed" while the relay still completes the order there.
inline constexpr int kRelayTimeOutMs = 35000;

// Posts aData to HttpServerIp:HttpServerPort at "/jfserver" within kRelayTimeOutMs and
// returns the opened reply; the empty text when HttpServerIp is empty (nothing is sent), when
// the HTTP key is missing, and on any failure. UI thread: it blocks the page's call.
plat::AnsiString BillingHttpSend(const plat::AnsiString& aData);

}  // namespace client
