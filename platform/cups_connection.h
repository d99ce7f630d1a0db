#pragma once
// One connection to the print service (CUPS) whose every wait is bounded, for the printer list
// and print jobs. A service that takes the connection and never answers must not hold the
// calling (user-interface) thread.
#include <chrono>
#include <string>
#include <vector>

typedef struct _http_s http_t;

namespace plat {

// The printers (destinations) of a print service, in the order in which it lists them, and
// the one it names as the default (empty when it names none). Instances of a destination
// (saved option sets) are not listed again.
struct PrintDestinations {
    std::vector<std::string> names;
    std::string defaultName;
};

class CupsConnection {
  public:
    // Connects to the service the library would use by default (server, port and encryption
    // from the environment and client.conf), waiting at most connectTimeout; Connected() is
    // false when none answered.
    explicit CupsConnection(std::chrono::milliseconds connectTimeout);
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    bool Connected() const { return http_ != nullptr; }
    http_t* Http() const { return http_; }

    // From now on each wait for the service gives up once the deadline has passed, however the
    // service trickles its answer.
    void LimitWaitsUntil(std::chrono::steady_clock::time_point deadline);
    bool DeadlinePassed() const;

    // The service's destinations; false when it did not answer in time.
    bool ReadDestinations(PrintDestinations& out);

  private:
    static int KeepWaiting(http_t*, void* self);

    http_t* http_ = nullptr;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace plat
