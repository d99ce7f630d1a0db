#pragma once
// The console's local HTTP command server: JSON commands under "/root/" from pages of any
// origin (which café account is logged in), and under "/jfserver/" the relay that carries an
// ordering client's sealed body unchanged to the billing server's HTTP service and answers its
// reply as it came.
//
// Threads: created and freed on the UI thread; requests are handled on the server's request
// threads, 1 + min(2 × processors, 256) of them, which read LoginWbAcc and HttpServerIp (both
// lock-guarded) and share nothing else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ansi_codec.h"
#include "platform/http_server.h"
#include "platform/window_messages.h"

namespace console {

inline constexpr int kDefaultWebPort = 8001;

// "SetConfig.ini" beside the program, [web] "port"; 8001 when missing or not a whole number.
int ReadWebPort();

// The number of logical processors that the system reports.
int32_t GetCPUCount();

// What the server depends on; the production values come from ProductionWebEnvironment().
struct WebHttpServerEnvironment {
    int32_t cpuCount = 1;
    // The relay's road to the billing server: the reply, or the empty text.
    std::function<plat::AnsiString(const plat::AnsiString&)> relay;
    // Empty: every address of the machine, since the ordering clients on the other PCs call in.
    std::string listenAddress;
    // How often a port that is still held is tried again.
    std::chrono::milliseconds listenRetry{3000};
};

// GetCPUCount(), BillingHttpSendPlain, every address.
WebHttpServerEnvironment ProductionWebEnvironment();

// TWebHttpServer.
class WebHttpServer {
  public:
    // Reads the port, logs "GetCPUCount :" and the count, and serves from then on. A port
    // that cannot be had is logged as an error and the start goes on: one outside 1 to 65535
    // leaves the console without a command server, one in use is tried again until it frees.
    // Throws only when the server itself cannot be set up (no threads, for one).
    explicit WebHttpServer(plat::WindowHandle aMainHanld,
                           WebHttpServerEnvironment environment = ProductionWebEnvironment());
    // Stops serving; a request being handled ends first (a relay call at most its time-outs),
    // its answer is not sent; every request thread has ended on return.
    ~WebHttpServer();
    WebHttpServer(const WebHttpServer&) = delete;
    WebHttpServer& operator=(const WebHttpServer&) = delete;

    // 0 while not listening.
    uint16_t Port() const { return FServer ? FServer->Port() : 0; }
    int RequestThreadCount() const { return FServer ? FServer->ThreadCount() : 0; }

  private:
    using Request = plat::HttpServerRequest;
    using Response = plat::HttpServerResponse;

    int DoRequest(const Request& aRequest, Response& aResponse) const;
    int DoRoot(const plat::AnsiString& aBody, Response& aResponse) const;
    int DoJfServer(const plat::AnsiString& aBody, Response& aResponse) const;
    static int DoError(const std::string& aText, const Request& aRequest, Response& aResponse);
    static std::string GetLoginAccJson();
    static std::string GetNoCmdJson();

    const WebHttpServerEnvironment environment_;
    const plat::WindowHandle FMainHanld;  // kept; nothing uses it
    std::unique_ptr<plat::HttpServer> FServer;
};

// The console's one command server (the unit global WebHttpServer): set by CreateWebHttpServer,
// empty before it, after FreeWebHttpServer and when creation failed.
extern std::unique_ptr<WebHttpServer> WebHttpServerInstance;

// Creates the server; a failure to set it up reaches the caller and leaves
// WebHttpServerInstance empty.
void CreateWebHttpServer(plat::WindowHandle aMainHanld);
// Frees the server, waiting for its request threads; nothing to do without one.
void FreeWebHttpServer();

}  // namespace console
