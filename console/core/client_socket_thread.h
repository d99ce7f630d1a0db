#pragma once
// The console's TCP link to the billing server's message service: one worker thread that
// connects, says hello, re-sends the stored account binding, sends the queued frames and
// reads the incoming ones one at a time, keeps the link alive, reports the connection state
// to the main window and reconnects whenever the connection ends.
//
// Threads: created, given its handler and destroyed on the UI thread. The link thread runs
// Execute and everything it calls (the handler of received messages among it). SendWbAcc,
// SendMsgId and AddSendCmd may be called from any thread; frame building is serialised by
// the frame lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/logger.h"
#include "common/memory_stream.h"
#include "console/core/frame_queue.h"
#include "console/core/top_comm.h"
#include "platform/ansi_codec.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "platform/window_messages.h"

namespace console {

// The handler of a received message: the stream holds the plain message, positioned just
// after the header; the header comes as a copy. Runs on the link thread.
using EventReadData =
    std::function<void(common::MemoryStream& aStream, const HeadPackClient& aPack)>;

// The waits that run in real time inside the transport (not through the clock).
struct LinkTimings {
    int connectTimeoutMs = 3000;
    int dataWaitMs = 100;  // the wait for incoming data in each cycle
    int receiveTimeoutMs = 30000;
    int sendTimeoutMs = 10000;
};

// What the link uses of its surroundings; the program passes the real ones (tcp_client.h),
// tests pass doubles.
struct LinkEnvironment {
    plat::Clock& clock;
    std::function<void(plat::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam)>
        post;
    std::function<void(const plat::AnsiString& text, common::LogType type)> log;
    LinkTimings timings;
};

class ClientSocketThread {
  public:
    static constexpr size_t kSendQueueDepth = 2000;
    static constexpr uint32_t kPauseAfterFailedAttemptMs = 3000;
    static constexpr uint32_t kCyclePauseMs = 100;
    static constexpr uint32_t kPauseAfterCloseMs = 100;
    // After a connection ends by an error the pause doubles each time, from the first to the
    // longest, and starts again from the first once the service has answered (a binding
    // accepted or a keep-alive echoed): a service that accepts and closes is not hammered.
    static constexpr uint32_t kFirstPauseAfterErrorMs = 3000;
    static constexpr uint32_t kLongestPauseAfterErrorMs = 60000;
    static constexpr uint32_t kKeepAliveIntervalMs = 5000;
    static constexpr uint32_t kLivenessLimitMs = 30000;

    // The thread starts at once. aLinkKey is the AES-128 key of every frame.
    ClientSocketThread(plat::WindowHandle aMainHanld, plat::AnsiString aHost, int aPort,
                       plat::AnsiString aLinkKey, LinkEnvironment aEnv);
    // Asks the thread to stop and joins it. The UI thread should first wait with
    // Terminate() and Finished() while handling sent messages (FreeClientSocket does).
    ~ClientSocketThread();
    ClientSocketThread(const ClientSocketThread&) = delete;
    ClientSocketThread& operator=(const ClientSocketThread&) = delete;

    // The stop request: it ends any pause and any frame being received at once; a connection
    // attempt runs to its end.
    void Terminate() { stop_.Request(); }
    // True once Execute has returned.
    bool Finished() const { return finished_; }

    // Attaches (or with an empty function detaches) the handler while the thread runs; the
    // link thread sees either the previous handler or the complete new one.
    void SetOnEventReadData(EventReadData aHandler);

    // Builds the frame of one message (header, then all of aSend when given) and queues it
    // while connected. Failures are logged with "=AddSendCmd="; nothing is queued then.
    void AddSendCmd(const HeadPackClient& hPack, common::MemoryStream* aSend);
    // Stores the account binding (re-sent after every connect while the account is not empty
    // and the id not 0) and queues message 6026.
    void SendWbAcc(const plat::AnsiString& aAcc, int32_t aWbid);
    // Queues the acknowledgement (message 6031) of a handled payment.
    void SendMsgId(const plat::AnsiString& aMsgId);
    // Queues message 6029 with the bytes of "345.rar" beside the program; raises when the
    // file cannot be read. Nothing in the console calls it.
    void SendCheShiFile();

    // Dispatches a decrypted plain message: a keep-alive echo sets the liveness tick, any
    // other message goes to the handler. An echo or an accepted binding shows that the service
    // answers. Link thread.
    void ReadData(common::MemoryStream& aStream);

    int32_t ConState() const { return FConState; }
    uint32_t RevcKeepAlive() const { return FRevcKeepAlive; }
    size_t QueuedFrames() const { return FCmdList.Size(); }

  private:
    void ThreadBody() noexcept;
    void Execute();
    bool Attempt();
    void RunConnection(common::MemoryStream& aFrame, common::MemoryStream& aPlain);
    bool Cycle(common::MemoryStream& aFrame, common::MemoryStream& aPlain);
    bool ReceiveFrame(common::MemoryStream& aFrame, common::MemoryStream& aPlain);
    void PauseAfterFailure();
    void ServiceAnswered();
    void ConnectState(int32_t aState);
    void SendBuff(const uint8_t* aP, uint32_t aSize);
    void SendMacAddress();
    void SendKeepAlive();
    void QueueFrame(std::unique_lock<std::mutex>& aFrameLock);
    HeadPackClient NewHead(uint32_t aMsgId);
    bool OnLinkThread() const { return std::this_thread::get_id() == linkThreadId_.load(); }
    // Logging never raises into the link: a log file that cannot be opened loses the entry.
    // A line like the one before is only counted; the count is written, as the earlier line
    // followed by " (N more times)", before a different line, once the service answers and
    // when the thread ends.
    void Log(const plat::AnsiString& aText) noexcept;
    void FlushRepeatedLog() noexcept;
    void WriteRepeats();

    const plat::WindowHandle FMainHanld;
    FrameQueue FCmdList{kSendQueueDepth};
    plat::TcpSocket FClientSocket;
    const plat::AnsiString FHost;
    const int FPort;
    std::atomic<int32_t> FConState{0};
    std::atomic<uint32_t> FRevcKeepAlive{0};
    std::atomic<uint32_t> pauseAfterError_{kFirstPauseAfterErrorMs};
    uint32_t FSendKeepAlive = 0;
    int32_t keepAliveCounter_ = 0;

    // Guarded by the frame lock: the scratch streams and the stored account binding.
    std::mutex frameLock_;
    common::MemoryStream FSendStream;
    common::MemoryStream FJmStream;
    plat::AnsiString FAcc;
    int32_t FwbId = 0;

    std::mutex handlerLock_;
    std::shared_ptr<const EventReadData> FOnEventReadData;

    std::mutex logLock_;
    plat::AnsiString lastLog_;
    uint32_t lastLogRepeats_ = 0;

    const plat::AnsiString linkKey_;
    LinkEnvironment env_;
    plat::StopSignal stop_;
    std::atomic<bool> finished_{false};
    std::atomic<std::thread::id> linkThreadId_{};
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace console
