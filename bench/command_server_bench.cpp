// The console's command server alone, for a load tool: serves on 127.0.0.1 at the console's
// port (SetConfig.ini beside this program, else 8001), prints "port <n>" (0: not listening) and
// runs until SIGINT or SIGTERM. The relay answers empty; root bodies are logged beside this
// program as in the console.
#include <signal.h>

#include <cstdio>

#include "common/logger.h"
#include "console/core/web_http_server.h"

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit the mask

    console::WebHttpServerEnvironment environment;
    environment.cpuCount = console::GetCPUCount();
    environment.listenAddress = "127.0.0.1";
    environment.relay = [](const plat::AnsiString&) { return plat::AnsiString(); };
    console::WebHttpServer server(0, environment);
    std::printf("port %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
