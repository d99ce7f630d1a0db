#include "platform/tcp_socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace plat {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long an exact receive waits before it looks at its stop signal again.
constexpr int kStopCheckSliceMs = 20;

// The link's texts, kept in code page 936 like every text of the program.
const AnsiString& PeerClosedText() {
    static const AnsiString text = Utf8ToAnsi("服务端主动断开关闭");
    return text;
}

const AnsiString& ReceiveTimeoutText() {
    static const AnsiString text = Utf8ToAnsi("服务端响应超时");
    return text;
}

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

// Every socket is non-blocking: each wait is a poll for one event with its own limit, retried
// after a signal with the time that is left. The revents, 0 when the time ran out, or -1 with
// errno set.
int PollFor(int fd, short events, int timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, RemainingMs(deadline));
        if (ready > 0)
            return waiting.revents;
        if (ready == 0 || errno != EINTR)
            return ready;
    }
}

using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// A name look-up that may outlast its caller's wait: whichever of the two ends last frees it.
struct PendingLookUp {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    int result = EAI_AGAIN;
    int systemError = 0;
    AddrInfoList list;
};

// The system's look-up of a stream socket's addresses; flags come on top of AI_NUMERICSERV.
int GetAddresses(const std::string& host, const std::string& port, int flags, addrinfo** found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return getaddrinfo(host.c_str(), port.c_str(), &hints, found);
}

std::string LookUpErrorText(int result, int systemError) {
    return result == EAI_SYSTEM ? ErrnoText(systemError) : std::string(gai_strerror(result));
}

// The addresses of host and port, or nothing with error's reason. A dotted address needs no
// look-up; a name is looked up on a thread of its own, because the system's look-up has no
// limit of its own and may wait on a name server far longer than the caller's deadline. The
// thread is left to end by itself when the deadline passes first.
AddrInfoList LookUp(const std::string& host, const std::string& port,
                    SteadyClock::time_point deadline, std::string& error) {
    addrinfo* found = nullptr;
    const int result = GetAddresses(host, port, AI_NUMERICHOST, &found);
    if (result == 0)
        return AddrInfoList(found);
    if (result != EAI_NONAME) {
        error = LookUpErrorText(result, errno);
        return nullptr;
    }
    auto pending = std::make_shared<PendingLookUp>();
    std::thread([pending, host, port] {
        addrinfo* found = nullptr;
        const int result = GetAddresses(host, port, 0, &found);
        const int systemError = errno;
        std::lock_guard guard(pending->lock);
        pending->result = result;
        pending->systemError = systemError;
        pending->list.reset(result == 0 ? found : nullptr);
        pending->done = true;
        pending->finished.notify_all();
    }).detach();
    std::unique_lock guard(pending->lock);
    if (!pending->finished.wait_until(guard, deadline, [&] { return pending->done; })) {
        error = ErrnoText(ETIMEDOUT);
        return nullptr;
    }
    if (pending->result != 0)
        error = LookUpErrorText(pending->result, pending->systemError);
    return std::move(pending->list);
}

// One connect attempt, waited for until the deadline. Returns the connected descriptor or -1
// with error set.
int ConnectOne(const addrinfo& address, SteadyClock::time_point deadline, int& error) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        int result = errno;
        if (result == EINPROGRESS) {
            const int ready = PollFor(fd, POLLOUT, RemainingMs(deadline));
            result = ready < 0 ? errno : ETIMEDOUT;
            if (ready > 0) {
                socklen_t length = sizeof result;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
                    result = errno;
            }
        }
        if (result != 0) {
            error = result;
            close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

TcpSocket::~TcpSocket() {
    Close();
}

bool TcpSocket::Connect(const std::string& host, const std::string& port, int timeoutMs,
                        std::string& error) {
    Close();
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    if (deadline_)
        deadline = std::min(deadline, *deadline_);
    std::string reason;
    AddrInfoList list = LookUp(host, port, deadline, reason);
    if (!list) {
        error = host + ":" + port + ": " + reason;
        return false;
    }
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

void TcpSocket::SetTimeouts(int receiveMs, int sendMs) {
    receiveTimeoutMs_ = receiveMs;
    sendTimeoutMs_ = sendMs;
}

int TcpSocket::WaitLimit(int limitMs) const {
    return deadline_ ? std::min(limitMs, RemainingMs(*deadline_)) : limitMs;
}

bool TcpSocket::WaitReadable(int waitMs) {
    return fd_ >= 0 && PollFor(fd_, POLLIN, WaitLimit(waitMs)) > 0;
}

std::ptrdiff_t TcpSocket::Receive(void* buffer, std::size_t size) {
    if (fd_ < 0)
        return -1;
    for (;;) {
        if (PollFor(fd_, POLLIN, WaitLimit(receiveTimeoutMs_)) <= 0)
            return -1;
        const ssize_t got = recv(fd_, buffer, size, 0);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return got;
    }
}

bool TcpSocket::ReceiveExactUntil(void* buffer, std::size_t count, SteadyClock::time_point deadline,
                                  const StopSignal& stop) {
    auto* at = static_cast<char*>(buffer);
    while (count > 0) {
        if (stop.Requested())
            return false;
        if (fd_ < 0)
            Fail(Utf8ToAnsi(ErrnoText(ENOTCONN)));
        const int left = RemainingMs(deadline);
        if (left == 0)
            Fail(ReceiveTimeoutText());
        // Short waits, so that a stop is seen at once.
        const int ready = PollFor(fd_, POLLIN, std::min(left, kStopCheckSliceMs));
        if (ready < 0)
            Fail(Utf8ToAnsi(ErrnoText(errno)));
        if (ready == 0)
            continue;
        const ssize_t got = recv(fd_, at, count, 0);
        if (got == 0)
            Fail(PeerClosedText());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            Fail(Utf8ToAnsi(ErrnoText(errno)));
        }
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

void TcpSocket::SendAll(const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        if (fd_ < 0)
            Fail(Utf8ToAnsi(ErrnoText(ENOTCONN)));
        const int ready = PollFor(fd_, POLLOUT, WaitLimit(sendTimeoutMs_));
        if (ready <= 0)
            Fail(Utf8ToAnsi(ErrnoText(ready < 0 ? errno : ETIMEDOUT)));
        const ssize_t sent = send(fd_, at, count, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            Fail(Utf8ToAnsi(ErrnoText(errno)));
        }
        at += sent;
        count -= static_cast<std::size_t>(sent);
    }
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void TcpSocket::Fail(const AnsiString& text) {
    Close();
    throw TcpError(text);
}

}  // namespace plat
