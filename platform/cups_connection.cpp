#include "platform/cups_connection.h"

#include <cups/cups.h>

namespace plat {
namespace {

// Waits are cut into slices of this length, after each of which the deadline is looked at.
constexpr double kWaitSliceSeconds = 0.25;

struct DestList {
    int count = 0;
    cups_dest_t* dests = nullptr;
    DestList() = default;
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
    ~DestList() { cupsFreeDests(count, dests); }
};

}  // namespace

CupsConnection::CupsConnection(std::chrono::milliseconds connectTimeout)
    : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                         static_cast<int>(connectTimeout.count()), nullptr)) {}

CupsConnection::~CupsConnection() {
    if (http_ != nullptr)
        httpClose(http_);
}

void CupsConnection::LimitWaitsUntil(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    if (http_ != nullptr)
        httpSetTimeout(http_, kWaitSliceSeconds, KeepWaiting, this);
}

bool CupsConnection::DeadlinePassed() const {
    return std::chrono::steady_clock::now() >= deadline_;
}

int CupsConnection::KeepWaiting(http_t*, void* self) {
    return static_cast<CupsConnection*>(self)->DeadlinePassed() ? 0 : 1;
}

bool CupsConnection::ReadDestinations(PrintDestinations& out) {
    out = {};
    if (http_ == nullptr)
        return false;
    DestList list;
    list.count = cupsGetDests2(http_, &list.dests);
    // The service answers "not found" when it has no printers; any other failure means it
    // did not answer.
    const ipp_status_t status = cupsLastError();
    if (list.count == 0 && status >= IPP_STATUS_REDIRECTION_OTHER_SITE &&
        status != IPP_STATUS_ERROR_NOT_FOUND)
        return false;
    for (int i = 0; i < list.count; ++i) {
        const cups_dest_t& dest = list.dests[i];
        if (dest.instance != nullptr)
            continue;
        out.names.emplace_back(dest.name);
        if (dest.is_default)
            out.defaultName = dest.name;
    }
    return true;
}

}  // namespace plat
