#pragma once
// The UI process's end of the script bridge: a Unix socket in a folder of its own (mode 0700),
// watched on the GTK main loop. Each web process connects once and then sends one request at a
// time, waiting for the answer; the answer is computed on the UI thread, inside the watch.
// Only processes of our own user are served. UI thread only.
#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

class BridgeServer {
  public:
    // Gives the answer payload for a request payload; never throws.
    using Answerer = std::function<std::string(std::string_view request)>;

    // Throws std::runtime_error when the folder or the socket cannot be made.
    explicit BridgeServer(Answerer answerer);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    const std::string& Folder() const { return folder_; }
    const std::string& SocketPath() const { return socketPath_; }

  private:
    struct Connection;
    static gboolean OnListenReady(gint fd, GIOCondition condition, gpointer self);
    static gboolean OnConnectionReady(gint fd, GIOCondition condition, gpointer connection);
    // Reads what has arrived and answers every whole request; true when the connection is
    // over (the peer went, a write failed, or the server went while a request was answered).
    static bool ServeRequests(Connection& connection, int fd);
    void Drop(Connection* connection);

    std::shared_ptr<const Answerer> answerer_;
    std::string folder_;
    std::string socketPath_;
    int listenFd_ = -1;
    guint listenSource_ = 0;
    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace wke
