#include "console/core/tcp_client.h"

#include "common/logger.h"
#include "common/secrets.h"
#include "console/core/login_account.h"
#include "platform/profile.h"
#include "platform/program_paths.h"

namespace console {

std::unique_ptr<ClientSocketThread> TcpClientThread;

plat::AnsiString ReadLinkHost() {
    plat::AnsiString host =
        plat::ReadProfileString(plat::ProgramFolder() + "dovad.ini", "msg", "msgurl", "127.0.0.1");
    // Only the scheme is taken off; a port, a path or another scheme stays and every
    // attempt fails. The search goes on after each removal, so removing one occurrence never
    // makes a new one count.
    static constexpr std::string_view kScheme = "http://";
    for (size_t at = host.find(kScheme); at != plat::AnsiString::npos; at = host.find(kScheme, at))
        host.erase(at, kScheme.size());
    return host;
}

LinkEnvironment ProductionLinkEnvironment() {
    return LinkEnvironment{plat::SystemClock(), plat::PostWindowMessage, common::WriteLog,
                           LinkTimings{}};
}

void StartClientSocket(plat::WindowHandle aMainHanld, int aPort) {
    std::optional<plat::AnsiString> key = common::ReadSecret(common::Secret::Link);
    if (!key) {
        common::WriteLog("TCP link not started: no link key", common::LogType::ltError);
        return;
    }
    TcpClientThread = std::make_unique<ClientSocketThread>(aMainHanld, ReadLinkHost(), aPort, *key,
                                                           ProductionLinkEnvironment());
}

void FreeClientSocket() {
    if (!TcpClientThread)
        return;
    ClientSocketThread& link = *TcpClientThread;
    link.Terminate();
    plat::WaitKeepingMessages([&link] { return link.Finished(); });
    TcpClientThread.reset();
}

void LoginSaveAccWbid(const plat::AnsiString& aAcc, int32_t aWbid) {
    SetLoginWbAcc(aAcc);
    if (TcpClientThread)
        TcpClientThread->SendWbAcc(aAcc, aWbid);
}

void Button2Click() {
    if (TcpClientThread)
        TcpClientThread->SendWbAcc("a001", 83);
}

}  // namespace console
