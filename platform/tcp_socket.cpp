#include "platform/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

namespace plat {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string ErrnoText(int error) {
    return std::system_category().message(error);
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

int RemainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One non-blocking connect attempt, waited for until the deadline. Returns the connected
// descriptor (blocking again) or -1 with error set.
int ConnectOne(const addrinfo& address, SteadyClock::time_point deadline, int& error) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            close(fd);
            return -1;
        }
        pollfd waiting{fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&waiting, 1, RemainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        int result = ready < 0 ? errno : ETIMEDOUT;
        if (ready > 0) {
            socklen_t length = sizeof result;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
                result = errno;
        }
        if (result != 0) {
            error = result;
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

TcpSocket::~TcpSocket() {
    Close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool TcpSocket::Connect(const std::string& host, const std::string& port, int timeoutMs,
                        std::string& error) {
    Close();
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        error = host + ":" + port + ": " +
                (lookup == EAI_SYSTEM ? ErrnoText(errno) : std::string(gai_strerror(lookup)));
        return false;
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    int lastError = ETIMEDOUT;
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        if (RemainingMs(deadline) == 0)
            break;
        fd_ = ConnectOne(*address, deadline, lastError);
        if (fd_ >= 0)
            return true;
    }
    error = host + ":" + port + ": " + ErrnoText(lastError);
    return false;
}

void TcpSocket::SetIoTimeout(int timeoutMs) {
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

bool TcpSocket::SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::ptrdiff_t TcpSocket::Receive(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = recv(fd_, buffer, size, 0);
        if (got >= 0 || errno != EINTR)
            return got < 0 ? -1 : got;
    }
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace plat
