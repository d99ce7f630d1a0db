// Requests to the console's command server from anyone on the network: each input goes in
// over a connection of its own, which then ends its sending; the server must answer or close
// within a few seconds, and keep serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "console/core/web_http_server.h"
#include "fuzz/sandbox.h"

namespace {

uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    close(fd);
    return ntohs(address.sin_port);
}

const console::WebHttpServer& Server() {
    static const std::unique_ptr<console::WebHttpServer> server = [] {
        std::ofstream(fuzzing::SandboxFolder() + "SetConfig.ini")
            << "[web]\r\nport=" << FreeLoopbackPort() << "\r\n";
        console::WebHttpServerEnvironment environment;
        environment.cpuCount = 1;
        environment.relay = [](const plat::AnsiString&) { return plat::AnsiString(); };
        environment.listenAddress = "127.0.0.1";
        return std::make_unique<console::WebHttpServer>(1, environment);
    }();
    return *server;
}

// Waits for the fd to become ready for what is asked; false after the limit. libFuzzer's
// time-out alarm interrupts the wait now and then.
bool WaitFor(int fd, short events) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Server().Port());
    // Each connection from another loopback address: the closed ones wait a minute before
    // their address and port pair may be used again, far longer than a run takes to use all
    // ports of one address.
    static uint32_t connections = 0;
    ++connections;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr =
        htonl(0x7F000001u | (connections % 250 + 1) << 16 | (connections / 250 % 250 + 1) << 8);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();  // the server stopped taking connections
    for (size_t sent = 0; sent < size;) {
        if (!WaitFor(fd, POLLOUT))
            std::abort();
        const ssize_t count = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break;  // the server has answered and closed already
        sent += static_cast<size_t>(count);
    }
    shutdown(fd, SHUT_WR);
    char buffer[64 * 1024];
    for (;;) {
        if (!WaitFor(fd, POLLIN))
            std::abort();  // neither an answer nor the end: the server hangs on this input
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    close(fd);
    return 0;
}
