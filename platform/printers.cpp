#include "platform/printers.h"

#include "platform/cups_connection.h"

namespace plat {
namespace {

// A local service answers in milliseconds; these only bound the wait for one that hangs.
constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kReplyTimeout{3000};

}  // namespace

std::vector<std::string> ListPrinters() {
    CupsConnection connection(kConnectTimeout);
    connection.LimitWaitsUntil(std::chrono::steady_clock::now() + kReplyTimeout);
    PrintDestinations destinations;
    connection.ReadDestinations(destinations);
    return destinations.names;
}

}  // namespace plat
