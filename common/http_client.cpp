/*
 * Sends one HTTP POST per call through the platform socket client. A Sealed body is AES-encrypted
 * under the given key before posting, and the reply is decrypted with the same key; a Plain body
 * and its reply pass unchanged. A process-wide server address, held in a function-local static
 * behind a mutex, feeds SendToHttpServer. SendToHttpServer gathers the host and, for a sealed
 * body, the key from the secrets store, then calls the shared sender. The public send pair differ
 * only in the HttpBody they pass, and the billing builders fix port, path and deadline.
 */
#include "common/http_client.h"

#include <exception>
#include <mutex>
#include <utility>

#include "common/aes.h"
#include "common/logger.h"
#include "common/secrets.h"
#include "platform/http_client_socket.h"

namespace common {
namespace {

// Used whenever the caller's timeout is zero or negative, e.g. aTimeOut -5 gives 30000.
constexpr int kDefaultTimeOutMs = 30000;

struct ServerAddress {
    std::mutex lock;
    plat::AnsiString ip;
    plat::AnsiString port;
};

// The static is built on first use, and C++11 makes that construction thread-safe, so any thread
// may be first to call a setter or getter.
ServerAddress& Address() {
    static ServerAddress address;
    return address;
}

void LogError(const plat::AnsiString& text) {
    try {
        WriteLog(text, LogType::ltError);
    } catch (const std::exception&) {
        // The call's result already says it failed; a log file that cannot be opened must not
        // turn that into an exception for the page or the relay.
    }
}

bool HttpSend(HttpBody body, const plat::AnsiString& aData, plat::AnsiString& aReply,
              std::u16string& aError, const plat::AnsiString& aKey, const plat::AnsiString& aServer,
              const plat::AnsiString& aPort, const plat::AnsiString& aUrl, int aTimeOut) {
    // Both outputs are cleared first so a failed call never leaves an earlier call's reply or
    // error behind.
    aReply.clear();
    aError.clear();
    plat::HttpClientSocket client(aServer, aPort, aTimeOut > 0 ? aTimeOut : kDefaultTimeOutMs);
    std::string connectError;
    // A connection failure returns before the try block, so its reason goes to aError only and
    // nothing is logged.
    if (!client.Open(connectError)) {
        aError = plat::Utf8ToUtf16(connectError);
        return false;
    }
    try {
        const bool sealed = body == HttpBody::Sealed;
        std::string replyBody;
        int status = client.Post(
            aUrl, sealed ? AesEncryptText(aData, aKey, KeySize::ks128, true) : aData, replyBody);
        // A non-200 status is logged but aError stays empty, which sets it apart from the
        // connection and exception paths.
        if (status != 200) {
            WriteLog(plat::Utf8ToAnsi("ClientHttpSend失败：") + std::to_string(status),
                     LogType::ltError);
            return false;
        }
        // The raw body is stored before decrypting, so if AesDecryptText throws, the catch below
        // returns false with aReply still holding that body.
        aReply = std::move(replyBody);
        if (sealed)
            aReply = AesDecryptText(aReply, aKey, KeySize::ks128, true);
        return true;
    } catch (const std::exception& error) {
        aError = plat::Utf8ToUtf16(error.what());
        LogError(plat::Utf8ToAnsi(error.what()));
        return false;
    }
}

}  // namespace

void SetHttpServerIp(const plat::AnsiString& host) {
    std::lock_guard guard(Address().lock);
    Address().ip = host;
}

plat::AnsiString HttpServerIp() {
    std::lock_guard guard(Address().lock);
    return Address().ip;
}

void SetHttpServerPort(const plat::AnsiString& port) {
    std::lock_guard guard(Address().lock);
    Address().port = port;
}

plat::AnsiString HttpServerPort() {
    std::lock_guard guard(Address().lock);
    return Address().port;
}

bool ClientHttpSend(const plat::AnsiString& aData, plat::AnsiString& aReply, std::u16string& aError,
                    const plat::AnsiString& aKey, const plat::AnsiString& aServer,
                    const plat::AnsiString& aPort, const plat::AnsiString& aUrl, int aTimeOut) {
    return HttpSend(HttpBody::Sealed, aData, aReply, aError, aKey, aServer, aPort, aUrl, aTimeOut);
}

bool ClientHttpSendPlain(const plat::AnsiString& aData, plat::AnsiString& aReply,
                         std::u16string& aError, const plat::AnsiString& aKey,
                         const plat::AnsiString& aServer, const plat::AnsiString& aPort,
                         const plat::AnsiString& aUrl, int aTimeOut) {
    return HttpSend(HttpBody::Plain, aData, aReply, aError, aKey, aServer, aPort, aUrl, aTimeOut);
}

plat::AnsiString SendToHttpServer(HttpBody body, const plat::AnsiString& aData,
                                  const plat::AnsiString& aPort, const plat::AnsiString& aUrl,
                                  int aTimeOut) {
    // The host is copied once under the lock, so a concurrent SetHttpServerIp cannot change it
    // partway through the call.
    const plat::AnsiString host = HttpServerIp();
    if (host.empty())
        return {};
    // For a Plain body the key stays empty, and HttpSend reads it only for Sealed.
    plat::AnsiString key;
    if (body == HttpBody::Sealed) {
        std::optional<plat::AnsiString> secret = ReadSecret(Secret::Http);
        if (!secret)
            return {};
        key = std::move(*secret);
    }
    plat::AnsiString reply;
    std::u16string error;
    // The error text is dropped here, so every failure becomes the same empty reply that an empty
    // answer from the server would give.
    return HttpSend(body, aData, reply, error, key, host, aPort, aUrl, aTimeOut)
               ? reply
               : plat::AnsiString();
}

plat::AnsiString BillingHttpSend(const plat::AnsiString& aData) {
    return SendToHttpServer(HttpBody::Sealed, aData, "58760", "merxa", kBillingTimeOutMs);
}

plat::AnsiString BillingHttpSendPlain(const plat::AnsiString& aData) {
    return SendToHttpServer(HttpBody::Plain, aData, "58760", "merxa", kBillingTimeOutMs);
}

}  // namespace common
