#include "platform/wke/bridge_server.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/wke/bridge_wire.h"

namespace wke {
namespace {

// A web process that stops reading its answer is not waited for longer than this.
constexpr int kWriteTimeoutMs = 10000;

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error("script bridge: " + what + ": " + std::strerror(errno));
}

// The session's private runtime folder when there is one, else the temporary folder.
std::string BaseFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == geteuid())
        return runtime;
    return g_get_tmp_dir();
}

bool SameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

struct BridgeServer::Connection : std::enable_shared_from_this<Connection> {
    BridgeServer* server;  // null once the server has gone
    int fd;
    guint source = 0;
    FrameReader reader;
    std::shared_ptr<const Answerer> answerer;
};

BridgeServer::BridgeServer(Answerer answerer)
    : answerer_(std::make_shared<const Answerer>(std::move(answerer))) {
    std::string pattern = BaseFolder() + "/wke-bridge-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)  // mode 0700
        throw SystemError("cannot create " + pattern);
    folder_ = pattern;
    socketPath_ = folder_ + "/bridge.sock";

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) {
        rmdir(folder_.c_str());
        throw std::runtime_error("script bridge: socket path too long: " + socketPath_);
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0) {
        std::runtime_error error = SystemError("cannot listen on " + socketPath_);
        if (listenFd_ >= 0)
            close(listenFd_);
        unlink(socketPath_.c_str());
        rmdir(folder_.c_str());
        throw error;
    }
    listenSource_ = g_unix_fd_add(listenFd_, G_IO_IN, &BridgeServer::OnListenReady, this);
}

BridgeServer::~BridgeServer() {
    g_source_remove(listenSource_);
    close(listenFd_);
    // A connection whose function is running right now is finished by its own watch, which sees
    // that the server has gone.
    for (const std::shared_ptr<Connection>& connection : connections_) {
        connection->server = nullptr;
        g_source_remove(connection->source);
        close(connection->fd);
    }
    unlink(socketPath_.c_str());
    rmdir(folder_.c_str());
}

gboolean BridgeServer::OnListenReady(gint fd, GIOCondition, gpointer data) {
    auto* server = static_cast<BridgeServer*>(data);
    for (;;) {
        int peer = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0)
            break;
        if (!SameUser(peer)) {
            close(peer);
            continue;
        }
        try {
            auto connection = std::make_shared<Connection>();
            connection->server = server;
            connection->fd = peer;
            connection->answerer = server->answerer_;
            server->connections_.push_back(connection);
            connection->source =
                g_unix_fd_add(peer, G_IO_IN, &BridgeServer::OnConnectionReady, connection.get());
        } catch (...) {
            // Not kept (memory ran out): the web process sees the connection closed.
            close(peer);
        }
    }
    return G_SOURCE_CONTINUE;
}

gboolean BridgeServer::OnConnectionReady(gint fd, GIOCondition, gpointer data) {
    std::shared_ptr<Connection> self = static_cast<Connection*>(data)->shared_from_this();
    bool peerGone = false;
    // Nothing may unwind into the main loop: a request that cannot be served (memory running
    // out under a huge frame, an answerer that breaks its word) ends this connection only, and
    // the web process's waiting call gets undefined.
    try {
        peerGone = ServeRequests(*self, fd);
    } catch (...) {
        peerGone = true;
    }
    if (self->server == nullptr)
        return G_SOURCE_REMOVE;
    if (!peerGone && !self->reader.Broken())
        return G_SOURCE_CONTINUE;
    self->source = 0;  // ends with this return
    self->server->Drop(self.get());
    return G_SOURCE_REMOVE;
}

bool BridgeServer::ServeRequests(Connection& self, int fd) {
    bool peerGone = false;
    char bytes[65536];
    for (;;) {
        ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got > 0) {
            self.reader.Append(bytes, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            peerGone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }
    // A request is answered even when the peer has already hung up; its write then just fails.
    while (std::optional<std::string> request = self.reader.Next()) {
        std::string answer = (*self.answerer)(*request);
        if (self.server == nullptr)
            return true;
        if (!WriteAll(fd, Frame(answer), kWriteTimeoutMs))
            return true;
    }
    return peerGone;
}

void BridgeServer::Drop(Connection* connection) {
    if (connection->source != 0)
        g_source_remove(connection->source);
    close(connection->fd);
    connection->server = nullptr;
    std::erase_if(connections_, [&](const auto& c) { return c.get() == connection; });
}

}  // namespace wke
