/*
 * Runs a private cupsd for printing tests and points this process's CUPS client at it, plus a mute
 * server that only listens. CupsServer's constructor makes a temporary folder; Start writes
 * cupsd.conf and cups-files.conf there, spawns cupsd in the foreground, polls until its Unix
 * socket accepts a connection and only then installs a CupsClientSetting. Stop drops that setting
 * before terminating the daemon. The daemon and administration commands are started with
 * posix_spawn, their output going to files under the folder's log directory so failure messages
 * can quote them.
 */
#include "tests/support/cups_server.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

// Passed to posix_spawn so children inherit this process's environment, including CUPS_SERVER
// while a client setting lives.
extern char** environ;

namespace testing_support {
namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";
constexpr char kLpadmin[] = "/usr/sbin/lpadmin";
constexpr char kCupsReject[] = "/usr/sbin/cupsreject";
// The rules the demonstration's print server uses too.
constexpr char kCupsdRules[] = CUPSD_RULES_FILE;

// Gives nullopt for an unset variable, which RestoreEnv needs to tell unset apart from empty.
std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates, so each write replaces the whole file.
void WriteAll(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Starts program (no shell) with its standard output and error going to outputFile.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& outputFile) {
    // The pointers refer into args, which outlives the spawn; posix_spawn takes non-const char
    // pointers but does not change the strings.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The open on standard output must come before the dup2, so that standard error gets the same
    // file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so args[0] must be a full path as the program constants
    // are; any failure is returned as -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A successful connect means a listener is on the path; the path is cut to fit sun_path, and the
// socket is closed in either case.
bool SocketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// True only when this call reaps the child; a later call on a reaped PID no longer returns it,
// hence callers keep the result.
bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// The old values are read in the initializer list, before the constructor body overwrites them.
CupsClientSetting::CupsClientSetting(const std::string& server,
                                     const std::filesystem::path& configFolder)
    : previousServer_(GetEnv("CUPS_SERVER")), previousRoot_(GetEnv("CUPS_SERVERROOT")) {
    setenv("CUPS_SERVER", server.c_str(), 1);
    setenv("CUPS_SERVERROOT", configFolder.c_str(), 1);
    cupsSetServer(nullptr);  // the next call reads CUPS_SERVER again
}

CupsClientSetting::~CupsClientSetting() {
    RestoreEnv("CUPS_SERVER", previousServer_);
    RestoreEnv("CUPS_SERVERROOT", previousRoot_);
    // Dropped again so the next CUPS call reads the restored variables.
    cupsSetServer(nullptr);
}

// mkdtemp fills the pattern in place; on failure folder_ stays empty and pid_ stays -1, so
// Running() is false.
CupsServer::CupsServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vendrel-cups-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no folder for cupsd";
        return;
    }
    folder_ = pattern;
    // A failed start may leave a spawned cupsd that never answered; Stop terminates and reaps it.
    if (!Start())
        Stop();
}

CupsServer::~CupsServer() {
    Stop();
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing in the destructor.
    std::filesystem::remove_all(folder_, ec);
}

bool CupsServer::Start() {
    namespace fs = std::filesystem;
    // Filters run as the scheduler's unprivileged user: they must reach the folder (the
    // printer's PPD) and write their temporary files.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // The directories the places below point at; cupsd does not create them here.
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"})
        fs::create_directory(folder_ / sub);
    // World-writable with the sticky bit, so filters running as another user can write temporary
    // files there.
    fs::permissions(folder_ / "tmp", fs::perms::all | fs::perms::sticky_bit);

    const std::string root = folder_.string();
    // Everything the scheduler keeps lies in the folder; it may print into files.
    std::string files = "FileDevice Yes\n";
    // Each directive gets root plus its suffix, so ServerRoot is the folder itself and TempDir is
    // its tmp subfolder.
    const std::pair<const char*, const char*> places[] = {
        {"ServerRoot", ""},
        {"RequestRoot", "/spool"},
        {"CacheDir", "/cache"},
        {"StateDir", "/state"},
        {"TempDir", "/tmp"},
        {"ErrorLog", "/log/error_log"},
        {"AccessLog", "/log/access_log"},
        {"PageLog", "/log/page_log"},
    };
    for (const auto& [directive, place] : places)
        files += std::string(directive) + " " + root + place + "\n";
    WriteAll(folder_ / "cups-files.conf", files);
    // The listen line, followed by the shared rules file's text.
    WriteAll(folder_ / "cupsd.conf", "Listen " + SocketPath() + "\n" + ReadAll(kCupsdRules));

    // -f keeps cupsd in the foreground, so pid_ is the daemon itself and can be signalled and
    // reaped.
    pid_ = Spawn({kCupsd, "-f", "-c", root + "/cupsd.conf", "-s", root + "/cups-files.conf"},
                 folder_ / "log/cupsd.out");
    if (pid_ <= 0) {
        ADD_FAILURE() << "cannot start " << kCupsd;
        return false;
    }
    bool exited = false;
    const bool ready = WaitFor(
        [&] {
            // Kept true once seen, because the waitpid in Exited has already reaped the child.
            exited = exited || Exited(pid_);
            return exited || SocketAnswers(SocketPath());
        },
        std::chrono::seconds(10));
    if (!ready || exited) {
        // An exited daemon is already reaped, so pid_ is cleared and Stop does not signal that
        // PID.
        if (exited)
            pid_ = -1;
        ADD_FAILURE() << "cupsd did not start: " << ReadAll(folder_ / "log/cupsd.out")
                      << ErrorLog();
        return false;
    }
    // The client is pointed at the socket only once it answers.
    client_.emplace(SocketPath(), folder_);
    return true;
}

void CupsServer::Stop() {
    // Restores the client setting first, even when no daemon is running.
    client_.reset();
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Waits up to five seconds after SIGTERM; then SIGKILL and a blocking waitpid, so the child is
    // always reaped.
    if (!WaitFor([&] { return Exited(pid_); }, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

bool CupsServer::AddFilePrinter(const std::string& name, const std::filesystem::path& outputFile) {
    // -E enables the printer and makes it accept jobs, -v sets a file device URI and -P the PPD.
    return Administer(
        {kLpadmin, "-p", name, "-E", "-v", "file://" + outputFile.string(), "-P", kGenericPdfPpd});
}

bool CupsServer::SetDefaultPrinter(const std::string& name) {
    return Administer({kLpadmin, "-d", name});
}

bool CupsServer::RejectJobs(const std::string& name) {
    return Administer({kCupsReject, name});
}

bool CupsServer::Administer(const std::vector<std::string>& command) {
    const auto output = folder_ / "log/admin.out";
    const pid_t pid = Spawn(command, output);
    int status = -1;
    // Succeeds only when the command exits normally with status 0; a spawn failure, a signal or a
    // nonzero status count as refused.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << command[0] << " " << command[1] << " " << command[2]
                      << " refused: " << ReadAll(output);
        return false;
    }
    return true;
}

int CupsServer::WaitForJobsDone() const {
    int completed = -1;
    // Queries on a new thread each time, so the per-thread CUPS client state is fresh and the
    // caller's is never touched.
    const auto count = [](int which) {
        int n = 0;
        std::thread([&] {
            cups_job_t* jobs = nullptr;
            n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, which);
            cupsFreeJobs(n, jobs);
        }).join();
        return n;
    };
    const bool done =
        WaitFor([&] { return count(CUPS_WHICHJOBS_ACTIVE) == 0; }, std::chrono::seconds(30));
    if (!done)
        ADD_FAILURE() << "jobs still printing: " << ErrorLog();
    else
        completed = count(CUPS_WHICHJOBS_COMPLETED);
    // -1 after a timeout, else the count of completed jobs.
    return completed;
}

std::string CupsServer::ErrorLog() const {
    return ReadAll(folder_ / "log/error_log");
}

MuteCupsServer::MuteCupsServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vendrel-mute-cups-XXXXXX").string();
    // On failure folder_ stays empty and fd_ -1, so Listening() is false and the destructor skips
    // both.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no folder for the mute server";
        return;
    }
    folder_ = pattern;
    const std::string path = (folder_ / "cups.sock").string();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // listen with a backlog of 8 and no accept: a client's connect succeeds but no reply ever
    // comes.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0) {
        ADD_FAILURE() << "the mute server cannot listen";
        close(fd_);
        fd_ = -1;
        return;
    }
    // The client is pointed at the socket only once it listens.
    client_.emplace(path, folder_);
}

MuteCupsServer::~MuteCupsServer() {
    // The client setting is restored before the socket closes.
    client_.reset();
    if (fd_ >= 0)
        close(fd_);
    std::error_code ec;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ec);
}

}  // namespace testing_support
