#pragma once
// Printing a finished document: one PDF handed to the print service (CUPS) as one job, with no
// dialog. Connecting waits at most 5 s, reading the printers at most 10 s and handing the job
// over at most 10 s, so a service that does not answer never holds the caller (the
// user-interface thread) for longer.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/cups_connection.h"

namespace plat {

// The service refused the job or did not take it in time; the text says why.
class PrintJobError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PrintSession {
  public:
    // Connects to the print service of this process (see CupsConnection).
    PrintSession();
    PrintSession(const PrintSession&) = delete;
    PrintSession& operator=(const PrintSession&) = delete;

    // No service could be reached: the computer has no printers.
    bool Reachable() const { return connection_.Connected(); }

    // The printers; the default is the one the service names, else the first listed (as a
    // desktop promotes its first printer). Throws PrintJobError when the service does not
    // answer in time; an unreachable service has none.
    PrintDestinations Destinations();

    // Hands pdf over as one job named title to the printer (a name from Destinations), to be
    // printed at its own size.
    // Throws PrintJobError when the service refuses it or does not take it in time.
    void PrintPdf(const std::string& printer, const std::string& title, std::string_view pdf);

  private:
    std::string Reason(const std::string& what) const;
    [[noreturn]] void Fail(const std::string& what) const;

    CupsConnection connection_;
};

}  // namespace plat
