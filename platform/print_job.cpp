#include "platform/print_job.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>

namespace plat {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kAnswerTimeout{10000};
// The document goes over in pieces of this size.
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

PrintSession::PrintSession() : connection_(kConnectTimeout) {}

PrintDestinations PrintSession::Destinations() {
    PrintDestinations destinations;
    if (!Reachable())
        return destinations;
    connection_.LimitWaitsUntil(std::chrono::steady_clock::now() + kAnswerTimeout);
    if (!connection_.ReadDestinations(destinations))
        Fail("Cannot read the printers");
    if (destinations.defaultName.empty() && !destinations.names.empty())
        destinations.defaultName = destinations.names.front();
    return destinations;
}

void PrintSession::PrintPdf(const std::string& printer, const std::string& title,
                            std::string_view pdf) {
    if (!Reachable())
        Fail("Cannot reach the print service");
    connection_.LimitWaitsUntil(std::chrono::steady_clock::now() + kAnswerTimeout);
    http_t* http = connection_.Http();
    // The document is laid out for the printer's paper: printed at its own size, neither
    // scaled nor turned to fit another page size.
    cups_option_t actualSize{const_cast<char*>("print-scaling"), const_cast<char*>("none")};
    const int job = cupsCreateJob(http, printer.c_str(), title.c_str(), 1, &actualSize);
    if (job == 0)
        Fail("Printer \"" + printer + "\" refused the job");
    bool sent = cupsStartDocument(http, printer.c_str(), job, title.c_str(), CUPS_FORMAT_PDF, 1) ==
                HTTP_STATUS_CONTINUE;
    for (size_t at = 0; sent && at < pdf.size(); at += kWriteChunk) {
        const size_t length = std::min(kWriteChunk, pdf.size() - at);
        sent = cupsWriteRequestData(http, pdf.data() + at, length) == HTTP_STATUS_CONTINUE;
    }
    const bool finished =
        cupsFinishDocument(http, printer.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!sent || !finished) {
        const std::string reason = Reason("Printer \"" + printer + "\" did not take the job");
        // The half-sent job must not print later; a service past the deadline is not asked.
        if (!connection_.DeadlinePassed())
            cupsCancelJob2(http, printer.c_str(), job, 0);
        throw PrintJobError(reason);
    }
}

std::string PrintSession::Reason(const std::string& what) const {
    if (connection_.DeadlinePassed())
        return what + ": the print service did not answer in time";
    return what + ": " + cupsLastErrorString();
}

void PrintSession::Fail(const std::string& what) const {
    throw PrintJobError(Reason(what));
}

}  // namespace plat
