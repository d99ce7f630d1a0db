#pragma once
// A print service of the test's own: cupsd run by hand in the foreground, with its own
// configuration, spool, state and logs in a temporary folder, listening only on a Unix socket
// there, and allowed to print into files. Printing tests add file printers on the generic PDF
// driver of cups-filters and read the jobs back from those files (pdftotext).
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Points this process's print-service client, and the programs it starts, at a server
// (CUPS_SERVER: a socket path or host[:port]) and a client configuration folder
// (CUPS_SERVERROOT: client.conf, lpoptions), dropping what libcups has cached for the calling
// thread. A thread's first CUPS call reads the configuration folder, so a test that needs it
// makes its calls on a thread started after this setting. Restores the previous setting.
class CupsClientSetting {
  public:
    CupsClientSetting(const std::string& server, const std::filesystem::path& configFolder);
    ~CupsClientSetting();
    CupsClientSetting(const CupsClientSetting&) = delete;
    CupsClientSetting& operator=(const CupsClientSetting&) = delete;

  private:
    std::optional<std::string> previousServer_;
    std::optional<std::string> previousRoot_;
};

class CupsServer {
  public:
    // Starts cupsd and waits (up to 10 s) until its socket answers; the process's client is
    // pointed at it for the server's lifetime. A failure is reported with ADD_FAILURE and
    // leaves Running() false.
    CupsServer();
    // Stops cupsd by its PID (SIGTERM, SIGKILL after 5 s), waits for it and removes the folder.
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    bool Running() const { return pid_ > 0; }
    // Holds cupsd.conf, cups-files.conf, printers.conf, the spool and logs; also the client's
    // configuration folder (an "lpoptions" written here applies to threads started later).
    const std::filesystem::path& Folder() const { return folder_; }
    std::string SocketPath() const { return (folder_ / "cups.sock").string(); }

    // Adds an enabled, accepting printer on the generic PDF driver whose jobs are written (as
    // PDF) to outputFile. False, with a test failure naming lpadmin's output, when refused.
    bool AddFilePrinter(const std::string& name, const std::filesystem::path& outputFile);
    // Makes the printer the server's default; false, with a test failure, when refused.
    bool SetDefaultPrinter(const std::string& name);
    // The printer stops accepting jobs; false, with a test failure, when refused.
    bool RejectJobs(const std::string& name);
    // Waits (up to 30 s) until no job is pending or printing; then the number of jobs that
    // completed since the start, each of whose output file is then whole. Asks on a thread of
    // its own, so the calling thread's client state is not touched.
    int WaitForJobsDone() const;
    // The scheduler's log, for failure messages.
    std::string ErrorLog() const;

  private:
    bool Start();
    void Stop();
    // Runs an administration command to its end; false, with a test failure, when refused.
    bool Administer(const std::vector<std::string>& command);

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::optional<CupsClientSetting> client_;
};

// A print service that takes connections and never answers: a listening Unix socket that
// accepts nothing (the listener's backlog takes the connection). The process's client is
// pointed at it while it lives.
class MuteCupsServer {
  public:
    MuteCupsServer();
    ~MuteCupsServer();
    MuteCupsServer(const MuteCupsServer&) = delete;
    MuteCupsServer& operator=(const MuteCupsServer&) = delete;

    bool Listening() const { return fd_ >= 0; }

  private:
    std::filesystem::path folder_;
    int fd_ = -1;
    std::optional<CupsClientSetting> client_;
};

// The generic PDF printer driver that file printers use.
inline constexpr char kGenericPdfPpd[] = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

}  // namespace testing_support
