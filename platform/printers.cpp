#include "platform/printers.h"

#include <cups/cups.h>

#include <memory>

namespace plat {
namespace {

// A local service answers in milliseconds; these only bound the wait for one that hangs, which
// would otherwise hold the calling (user-interface) thread for good.
constexpr int kConnectTimeoutMs = 5000;
constexpr double kReplyTimeoutSeconds = 3.0;

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};

struct DestList {
    int count = 0;
    cups_dest_t* dests = nullptr;
    DestList() = default;
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
    ~DestList() { cupsFreeDests(count, dests); }
};

int GiveUp(http_t*, void*) {
    return 0;
}

}  // namespace

std::vector<std::string> ListPrinters() {
    std::vector<std::string> names;
    // The connection the library would open by default (server, port and encryption from the
    // environment and client.conf), opened here to give it the time-outs above.
    std::unique_ptr<http_t, HttpCloser> http(httpConnect2(cupsServer(), ippPort(), nullptr,
                                                          AF_UNSPEC, cupsEncryption(), 1,
                                                          kConnectTimeoutMs, nullptr));
    if (!http)
        return names;
    httpSetTimeout(http.get(), kReplyTimeoutSeconds, GiveUp, nullptr);
    DestList list;
    list.count = cupsGetDests2(http.get(), &list.dests);
    for (int i = 0; i < list.count; ++i) {
        if (list.dests[i].instance == nullptr)
            names.emplace_back(list.dests[i].name);
    }
    return names;
}

}  // namespace plat
