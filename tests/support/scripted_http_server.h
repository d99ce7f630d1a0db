#pragma once
// A scripted HTTP service on loopback for the tests of HTTP callers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// What the scripted service does with one connection, once it has read the request; Reset
// reads only the first bytes there are and drops the connection with a reset; Trickle sends
// its reply one byte every kTrickleGapMs until the client goes.
struct Step {
    enum Kind { Reply, Close, Hold, Reset, Trickle } kind;
    std::string bytes;  // Reply and Trickle
};
inline constexpr int kTrickleGapMs = 100;

inline Step Answer(std::string bytes) {
    return {Step::Reply, std::move(bytes)};
}
inline const Step kClose{Step::Close, {}};
inline const Step kHold{Step::Hold, {}};
inline const Step kReset{Step::Reset, {}};

inline std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A local HTTP service on 127.0.0.1 that serves its connections one after another, each by the
// next step of its script (the last step repeats), and records every request it read.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<Step> script) : script_(std::move(script)) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listenFd_, 8) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = std::to_string(ntohs(address.sin_port));
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        close(listenFd_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    const std::string& Port() const { return port_; }
    std::vector<std::string> Requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

  private:
    // Waits for readable data in short slices so that the destructor is never kept waiting.
    bool WaitReadable(int fd) const {
        pollfd waiting{fd, POLLIN, 0};
        while (!stop_) {
            if (poll(&waiting, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Run() {
        for (std::size_t served = 0; WaitReadable(listenFd_); ++served) {
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            timeval sendLimit{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            Serve(fd, script_[std::min(served, script_.size() - 1)]);
            close(fd);
        }
    }

    void Serve(int fd, const Step& step) {
        std::string request;
        char buffer[4096];
        while (!Complete(request) && WaitReadable(fd)) {
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
            if (step.kind == Step::Reset)
                break;
        }
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        if (step.kind == Step::Reply) {
            std::string_view rest = step.bytes;
            while (!rest.empty()) {
                ssize_t sent = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                rest.remove_prefix(static_cast<std::size_t>(sent));
            }
        } else if (step.kind == Step::Hold) {
            while (WaitReadable(fd) && recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        } else if (step.kind == Step::Trickle) {
            for (char byte : step.bytes) {
                pollfd clientGone{fd, POLLIN, 0};
                if (stop_ || poll(&clientGone, 1, kTrickleGapMs) != 0 ||
                    send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                    break;
            }
        } else if (step.kind == Step::Reset) {
            linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }

    static bool Complete(const std::string& request) {
        std::size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd == std::string::npos)
            return false;
        std::size_t at = request.find("Content-Length: ");
        std::size_t length = at < headerEnd ? std::stoul(request.substr(at + 16, 20)) : 0;
        return request.size() >= headerEnd + 4 + length;
    }

    std::vector<Step> script_;
    int listenFd_ = -1;
    std::string port_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace testing_support
