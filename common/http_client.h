#pragma once
// The outgoing HTTP calls: one POST whose body is sealed in the AES text envelope (Base64,
// AES-128 with the HTTP key) and whose reply is opened the same way; the plain twin that the
// console's relay uses; and where the program's calls go.
//
// Threads: the calls keep nothing between calls and may run on any thread, several at once;
// each blocks its thread until the reply or its deadline. The server address is written on
// the UI thread and read anywhere.
#include <string>

#include "platform/ansi_codec.h"

namespace common {

// Host and port of the HTTP service that the program's calls go to; both start empty. An
// empty host switches the builders off. Readers get a complete copy, never a torn text.
void SetHttpServerIp(const plat::AnsiString& host);
plat::AnsiString HttpServerIp();
void SetHttpServerPort(const plat::AnsiString& port);
plat::AnsiString HttpServerPort();

// Posts the envelope of aData to aServer:aPort at "/" + aUrl. True when the service answered
// status 200 and its reply was opened into aReply (padding zeros kept). aTimeOut, in
// milliseconds (0 stands for 30000), is the deadline of the whole call: look-up, connecting,
// sending and the reply. A connection
// that cannot be made gives false and its reason in aError, and is not logged; any other
// failure is logged ("ClientHttpSend失败：" and the status, or the error's text). When the
// reply does not open, aReply keeps the raw reply body.
bool ClientHttpSend(const plat::AnsiString& aData, plat::AnsiString& aReply, std::u16string& aError,
                    const plat::AnsiString& aKey, const plat::AnsiString& aServer,
                    const plat::AnsiString& aPort, const plat::AnsiString& aUrl, int aTimeOut);
// The same with aData sent unchanged and the reply body returned as it came; aKey unused.
bool ClientHttpSendPlain(const plat::AnsiString& aData, plat::AnsiString& aReply,
                         std::u16string& aError, const plat::AnsiString& aKey,
                         const plat::AnsiString& aServer, const plat::AnsiString& aPort,
                         const plat::AnsiString& aUrl, int aTimeOut);

enum class HttpBody { Sealed, Plain };

// The deadline of the console's builders, for the page's calls and the relay's.
inline constexpr int kBillingTimeOutMs = 30000;

// The builders' road to HttpServerIp at aPort, "/" + aUrl, within aTimeOut ms: the reply, or
// the empty text on any failure. Nothing is sent while HttpServerIp is empty, nor for a
// sealed body while the HTTP key is missing from the secrets file.
plat::AnsiString SendToHttpServer(HttpBody body, const plat::AnsiString& aData,
                                  const plat::AnsiString& aPort, const plat::AnsiString& aUrl,
                                  int aTimeOut);

// The console's builders: the billing server's HTTP service at port "58760", path "merxa".
// BillingHttpSend seals the page's text and opens the reply; BillingHttpSendPlain relays an
// ordering client's sealed body and its reply unchanged.
plat::AnsiString BillingHttpSend(const plat::AnsiString& aData);
plat::AnsiString BillingHttpSendPlain(const plat::AnsiString& aData);

}  // namespace common
