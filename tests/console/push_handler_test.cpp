/*
 * Tests PushHandler, which takes a push delivered as one ANSI payload text and reacts to it. It
 * logs the push, sounds a chime, checks and records the message identifier, queues voice items,
 * has the window side show a notice, and acknowledges. Recorder stands in for both the push
 * environment and the notice environment. Its callbacks append events to one ordered list, a map
 * serves as the store, and flags make the store or the next notice fail. Each case therefore
 * compares the full event sequence and the store afterwards. The threaded tests swap in the real
 * logger, the SQLite store, the announcer and a socket link to a test peer. They check the files
 * heard, the acknowledgement bytes and the stored identifier.
 */
#include "console/core/push_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/cache_file_stream.h"
#include "common/secrets.h"
#include "console/core/message_store.h"
#include "console/core/play_sound.h"
#include "console/core/top_notices.h"
#include "platform/clock.h"
#include "platform/program_paths.h"
#include "tests/console/link_peer.h"
#include "tests/console/link_recorder.h"
#include "tests/console/manual_clock.h"
#include "tests/console/recorded_window_messages.h"
#include "tests/support/sandbox.h"

namespace {

using common::LogType;
using common::MemoryStream;
using console::HeadPackClient;
using console::PushHandler;
using Events = std::vector<std::string>;

// Only compared, as the window that the connected state is posted to.
constexpr plat::WindowHandle kMainWindow = 0x5400011;

// Payloads and store entries hold code-page text, so expectations written in UTF-8 are converted
// before comparing.
std::string Ansi(const std::string& utf8) {
    return plat::Utf8ToAnsi(utf8);
}

// The payload of message 6031: the push as one ANSI payload text.
MemoryStream PushPayload(const std::string& utf8) {
    MemoryStream stream;
    // Writes the text in the stream string format that the handler reads back.
    console::WriteStreamStr(stream, Ansi(utf8));
    // Rewinds the stream; without this the handler would start reading at its end and find
    // nothing.
    stream.SetPosition(0);
    return stream;
}

// A readable form of a byte handed to AddShuzhi.
std::string CharName(char16_t c) {
    // Printable ASCII stays as it is; any other unit becomes \xNN. For example, 0xC7 gives "\xC7",
    // as in the Chinese PC name case.
    if (c >= 0x20 && c < 0x7F)
        return std::string(1, static_cast<char>(c));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
    return hex;
}

// Everything the handler and the window side do, in one ordered list (UTF-8), and the store as
// a map of identifier to message text.
class Recorder {
  public:
    // Builds the push environment from lambdas bound to this recorder, so it must outlive the
    // handler built from them.
    console::PushEnvironment PushEnv() {
        return console::PushEnvironment{
            [this](const plat::AnsiString& id) {
                // A store failure is raised as an exception, which the handler has to catch and
                // log.
                if (storeFails)
                    throw std::runtime_error("database is locked");
                return store.contains(id);
            },
            [this](const plat::AnsiString& id, const plat::AnsiString& text) {
                // emplace never replaces an entry already present for the identifier.
                store.emplace(id, text);
            },
            [this] { return storeOpen; },
            [this](const plat::AnsiString& item) { Add("voice:" + plat::AnsiToUtf8(item)); },
            [this](const plat::AnsiString& id) { Add("ack:" + plat::AnsiToUtf8(id)); },
            // A sent message: the window side runs before the send returns.
            [this](uintptr_t wParam, intptr_t lParam) {
                // std::exchange clears the flag as it reads it, so only the next notice throws and
                // later deliveries reach the window side.
                if (std::exchange(noticeFails, false))
                    throw std::runtime_error("no window");
                // The window side runs at once with NoticeEnv, so its notices and scripts fall
                // into the event list between the voice items and the handler's later log and
                // acknowledgement.
                console::TopMsgBranch(wParam, lParam, NoticeEnv());
            },
            [this](const plat::AnsiString& text, LogType type) { Log(text, type); },
        };
    }

    // The announcer callbacks report every item as accepted, so no notice path meets a full queue
    // here.
    console::NoticeEnvironment NoticeEnv() {
        return console::NoticeEnvironment{
            [this](const std::string& caption, const std::string& text) {
                Add("notice:" + caption + "|" + text);
            },
            [this](const std::string& script) { Add("script:" + script); },
            [this](char16_t c) {
                Add("shuzhi:" + CharName(c));
                return true;
            },
            [this](const plat::AnsiString& item) {
                Add("voice:" + plat::AnsiToUtf8(item));
                return true;
            },
            [this](const plat::AnsiString& text, LogType type) { Log(text, type); },
        };
    }

    // Hands over and empties the list under the lock, because link and announcer threads can add
    // events in the threaded tests.
    Events Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    // Identifier to message text, compared whole after each push.
    std::map<plat::AnsiString, plat::AnsiString> store;
    bool storeFails = false;
    // false makes the handler treat the store as memory only, which adds a warning line to payment
    // notices.
    bool storeOpen = true;
    bool noticeFails = false;  // the next notice only

  private:
    // Every event goes through this lock, since callbacks may run on another thread.
    void Add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    void Log(const plat::AnsiString& text, LogType type) {
        // ltNormal becomes "log:"; every other type becomes "error:".
        Add((type == LogType::ltNormal ? "log:" : "error:") + plat::AnsiToUtf8(text));
    }

    std::mutex mutex_;
    Events events_;
};

// Every payment carries this time, and it reappears as the payment time in the notice.
const std::string kTime = R"("cTime":"2024-03-09 10:00:00")";

// A Cmd 1 push with identifier, time and the raw JSON given as msg.
std::string Payment(const std::string& id, const std::string& msg) {
    return R"({"Cmd":1,"MessageId":")" + id + R"(",)" + kTime + R"(,"Msg":)" + msg + "}";
}

struct Case {
    const char* name;
    // Converted to ANSI and put into the store before the push.
    std::map<std::string, std::string> seen;  // the store before the push
    std::string push;
    Events expected;  // after the "b- " entry, which every push gets
    std::map<std::string, std::string> storeAfter;
    bool storeOpen = true;
};

TEST(PushHandling, EveryKindOfPushGivesItsSoundsLogsNoticesAndAcknowledgement) {
    const std::string pay1 = Payment("m1", R"({"paytype":1,"je":"8","post_order_no":"N1"})");
    const std::string pay2 = Payment("m2", R"({"paytype":2,"je":"30","post_order_no":"N2"})");
    const std::string pay3 = Payment("m3", R"({"paytype":3,"je":"8","post_order_no":"N3"})");
    const std::string emptyJe = Payment("m4", R"({"paytype":1,"je":"","post_order_no":"N4"})");
    const std::string je1250 = Payment("m5", R"({"paytype":2,"je":"12.50","post_order_no":"N5"})");
    // paytype as a string and je and post_order_no as numbers must be read as if they were text.
    const std::string numericJe = Payment("m6", R"({"paytype":"1","je":12.5,"post_order_no":7})");
    const std::string noMsg = R"({"Cmd":1,"MessageId":"m7"})";
    // No MessageId: logged as an error, handled anyway and acknowledged with an empty identifier.
    // The stored entry under "" is never taken for it.
    const std::string noId = R"({"Cmd":1,"Msg":{"paytype":1,"je":"1"}})";
    const std::string order = R"({"Cmd":2,"Msg":{"CpName":"A12","paytype":3,"je":"15"}})";
    const std::string chineseOrder =
        R"({"Cmd":2,"Msg":{"CpName":"前台-3.b","paytype":1,"je":"2"}})";
    const std::string orderNoMsg = R"({"Cmd":2,"MessageId":"o1"})";
    const std::string chime = "voice:叮咚.wav";
    const std::string refresh = "script:TopAskUpdateXiaoShouList()";

    // After the "b- " log, every push sounds the chime, even one that is not JSON. For payments,
    // paytype 1 and 2 pick their own sound and notice line, while paytype 3 gets neither. The
    // amount goes to the announcer as "=" plus the text, then 元.wav. A repeat is only logged and
    // acknowledged. A Cmd 2 order sends its PC name byte by byte, then a sound, notice and list
    // refresh, with nothing stored or acknowledged.
    const Case cases[] = {
        {"new WeChat payment",
         {},
         pay1,
         {chime, "voice:微信支付.wav", "voice:=8", "voice:元.wav",
          "notice:Orvane提示|微信收款:8\r\n订单号:N1\r\n支付时间:2024-03-09 10:00:00",
          "log:tanchu-" + pay1, "ack:m1"},
         {{"m1", pay1}}},
        {"new Alipay payment",
         {},
         pay2,
         {chime, "voice:支付宝支付.wav", "voice:=30", "voice:元.wav",
          "notice:Orvane提示|支付宝收款:30\r\n订单号:N2\r\n支付时间:2024-03-09 10:00:00",
          "log:tanchu-" + pay2, "ack:m2"},
         {{"m2", pay2}}},
        {"payment of another type",
         {},
         pay3,
         {chime, "voice:=8", "voice:元.wav", "notice:Orvane提示|", "log:tanchu-" + pay3, "ack:m3"},
         {{"m3", pay3}}},
        {"repeated payment",
         {{"m1", "first text"}},
         pay1,
         {chime, "log:重复：" + pay1, "ack:m1"},
         {{"m1", "first text"}}},
        {"empty amount",
         {},
         emptyJe,
         {chime, "voice:微信支付.wav", "voice:=", "voice:元.wav",
          "notice:Orvane提示|微信收款:\r\n订单号:N4\r\n支付时间:2024-03-09 10:00:00",
          "log:tanchu-" + emptyJe, "ack:m4"},
         {{"m4", emptyJe}}},
        {"amount 12.50",
         {},
         je1250,
         {chime, "voice:支付宝支付.wav", "voice:=12.50", "voice:元.wav",
          "notice:Orvane提示|支付宝收款:12.50\r\n订单号:N5\r\n支付时间:2024-03-09 10:00:00",
          "log:tanchu-" + je1250, "ack:m5"},
         {{"m5", je1250}}},
        {"members in other JSON kinds",
         {},
         numericJe,
         {chime, "voice:微信支付.wav", "voice:=12.5", "voice:元.wav",
          "notice:Orvane提示|微信收款:12.5\r\n订单号:7\r\n支付时间:2024-03-09 10:00:00",
          "log:tanchu-" + numericJe, "ack:m6"},
         {{"m6", numericJe}}},
        {"payment without Msg",
         {},
         noMsg,
         {chime, "error:Msg is not an object=GetTopAddMoneyMessage="},
         {{"m7", noMsg}}},
        // Never taken for a repeat, and never recorded.
        {"payment without MessageId",
         {{"", "an earlier one"}},
         noId,
         {chime,
          "error:MessageId missing, not checked for repeats: " + noId + "=GetTopAddMoneyMessage=",
          "voice:微信支付.wav", "voice:=1", "voice:元.wav",
          "notice:Orvane提示|微信收款:1\r\n订单号:\r\n支付时间:", "log:tanchu-" + noId, "ack:"},
         {{"", "an earlier one"}}},
        {"store only in memory",
         {},
         pay2,
         {chime, "voice:支付宝支付.wav", "voice:=30", "voice:元.wav",
          "notice:Orvane提示|支付宝收款:30\r\n订单号:N2\r\n支付时间:2024-03-09 10:00:00\r\n"
          "支付记录库未打开:重启后不能识别重复的支付",
          "log:tanchu-" + pay2, "ack:m2"},
         {{"m2", pay2}},
         false},
        {"store only in memory, payment of another type",
         {},
         pay3,
         {chime, "voice:=8", "voice:元.wav",
          "notice:Orvane提示|支付记录库未打开:重启后不能识别重复的支付", "log:tanchu-" + pay3,
          "ack:m3"},
         {{"m3", pay3}},
         false},
        {"Cmd 0", {}, R"({"Cmd":0,"MessageId":"x"})", {chime}, {}},
        {"Cmd 4", {}, R"({"Cmd":4,"MessageId":"x"})", {chime}, {}},
        {"Cmd missing", {}, R"({"MessageId":"x","Msg":{"paytype":1}})", {chime}, {}},
        {"purchase", {}, R"({"Cmd":3})", {chime, "voice:有客户端购买商品.wav"}, {}},
        {"client order",
         {},
         order,
         {chime, "shuzhi:A", "shuzhi:1", "shuzhi:2", "voice:号机点购商品.wav",
          "notice:吧台提示|A12 点购商品\r\n支付类型:现金\r\n金额:15", refresh},
         {}},
        // "前台" is C7 B0 CC A8 in the code page: each byte goes to the announcer on its own.
        {"client order from a Chinese PC name",
         {},
         chineseOrder,
         {chime, "shuzhi:\\xC7", "shuzhi:\\xB0", "shuzhi:\\xCC", "shuzhi:\\xA8", "shuzhi:-",
          "shuzhi:3", "shuzhi:.", "shuzhi:b", "voice:号机点购商品.wav",
          "notice:吧台提示|前台-3.b 点购商品\r\n支付类型:微信\r\n金额:2", refresh},
         {}},
        {"client order without Msg", {}, orderNoMsg, {chime, refresh}, {}},
        {"no JSON", {}, "payment of 8", {chime}, {}},
        {"empty push", {}, "", {chime}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh recorder and handler, so store contents and events do not carry
        // over.
        Recorder recorder;
        recorder.storeOpen = c.storeOpen;
        for (const auto& [id, text] : c.seen)
            recorder.store[Ansi(id)] = Ansi(text);
        PushHandler handler(kMainWindow, recorder.PushEnv());
        MemoryStream payload = PushPayload(c.push);
        handler.GetTopAddMoneyMessage(payload);

        // The "b- " entry with the raw push text always comes first.
        Events expected{"log:b- " + c.push};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(recorder.Take(), expected);
        std::map<plat::AnsiString, plat::AnsiString> storeAfter;
        for (const auto& [id, text] : c.storeAfter)
            storeAfter[Ansi(id)] = Ansi(text);
        EXPECT_EQ(recorder.store, storeAfter);
    }
}

TEST(PushHandling, FailuresEndOnePushQuietlyAndLeaveWhatWasDone) {
    Recorder recorder;
    PushHandler handler(kMainWindow, recorder.PushEnv());
    const std::string pay = Payment("f1", R"({"paytype":1,"je":"5","post_order_no":"N"})");

    // The store fails: the chime only, nothing recorded, announced or acknowledged ...
    recorder.storeFails = true;
    MemoryStream first = PushPayload(pay);
    // The first delivery stops at the store check: only the chime and the error.
    handler.GetTopAddMoneyMessage(first);
    EXPECT_EQ(recorder.Take(), (Events{"log:b- " + pay, "voice:叮咚.wav",
                                       "error:database is locked=GetTopAddMoneyMessage="}));
    // ... so the next delivery is handled anew.
    recorder.storeFails = false;
    MemoryStream again = PushPayload(pay);
    // Nothing was recorded, so this delivery is handled in full and ends with the acknowledgement.
    handler.GetTopAddMoneyMessage(again);
    Events events = recorder.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "ack:f1");

    // The notice fails: not recorded, so the next delivery is shown.
    const std::string unshown = Payment("f3", R"({"paytype":2,"je":"7","post_order_no":"N"})");
    // Recording comes after the notice: a failed notice leaves f3 unrecorded, so the second
    // delivery is not a repeat and is shown.
    recorder.noticeFails = true;
    for (int delivery = 0; delivery < 2; ++delivery) {
        MemoryStream payload = PushPayload(unshown);
        handler.GetTopAddMoneyMessage(payload);
    }
    const Events voice{"voice:叮咚.wav", "voice:支付宝支付.wav", "voice:=7", "voice:元.wav"};
    Events expected{"log:b- " + unshown};
    expected.insert(expected.end(), voice.begin(), voice.end());
    expected.push_back("error:no window=GetTopAddMoneyMessage=");
    expected.push_back("log:b- " + unshown);
    expected.insert(expected.end(), voice.begin(), voice.end());
    expected.push_back(
        "notice:Orvane提示|支付宝收款:7\r\n订单号:N\r\n支付时间:2024-03-09 10:00:00");
    expected.push_back("log:tanchu-" + unshown);
    expected.push_back("ack:f3");
    EXPECT_EQ(recorder.Take(), expected);
    // The successful second delivery recorded f3.
    EXPECT_TRUE(recorder.store.contains("f3"));

    // A payment without "Msg" was recorded before it failed: its next delivery is a repeat,
    // and acknowledged.
    const std::string noMsg = R"({"Cmd":1,"MessageId":"f2"})";
    for (int delivery = 0; delivery < 2; ++delivery) {
        MemoryStream payload = PushPayload(noMsg);
        handler.GetTopAddMoneyMessage(payload);
    }
    EXPECT_EQ(recorder.Take(),
              (Events{"log:b- " + noMsg, "voice:叮咚.wav",
                      "error:Msg is not an object=GetTopAddMoneyMessage=", "log:b- " + noMsg,
                      "voice:叮咚.wav", "log:重复：" + noMsg, "ack:f2"}));
}

// The day's log file is held by another process: nothing is logged, everything else happens,
// and standard error hears of the file once.
class PushHandlingThreaded : public testing_support::SandboxTest {};

TEST_F(PushHandlingThreaded, ALogFileThatCannotBeOpenedStopsNothing) {
    testing_support::ManualClock clock;
    common::IocpLogger logger(clock);
    // The logger writes into a folder named after the program file with a ".Log" suffix in the
    // sandbox, so the folder is created first.
    const std::filesystem::path logFolder = Folder() / (plat::ProgramFileName() + ".Log");
    std::filesystem::create_directories(logFolder);
    // Opens the file the logger would pick for normal entries at the manual clock's time, and
    // keeps it open for the whole test.
    common::CacheFileStream holder(
        (logFolder / common::IocpLogger::GetLogFileName(LogType::ltNormal, clock.Now())).string(),
        clock);
    Recorder recorder;
    console::PushEnvironment env = recorder.PushEnv();
    // Logging goes to the real logger instead of the recorder, so no "log:" or "error:" events
    // appear.
    env.log = [&logger](const plat::AnsiString& text, LogType type) {
        logger.WriteLog(text, type);
    };
    PushHandler handler(kMainWindow, env);
    const std::string pay = Payment("h1", R"({"paytype":1,"je":"5","post_order_no":"N"})");

    testing::internal::CaptureStderr();
    for (int delivery = 0; delivery < 3; ++delivery) {
        MemoryStream payload = PushPayload(pay);
        handler.GetTopAddMoneyMessage(payload);
    }
    const std::string reported = testing::internal::GetCapturedStderr();
    // Three deliveries log several times, yet standard error gets exactly one line.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    const std::string chime = "voice:叮咚.wav";
    // The first delivery runs in full. The two later ones are repeats: chime and acknowledgement
    // only.
    EXPECT_EQ(recorder.Take(),
              (Events{chime, "voice:微信支付.wav", "voice:=5", "voice:元.wav",
                      "notice:Orvane提示|微信收款:5\r\n订单号:N\r\n支付时间:2024-03-09 10:00:00",
                      "ack:h1", chime, "ack:h1", chime, "ack:h1"}));
}

TEST(PushHandling, BindingAcceptedPostsTheConnectedStateAndOtherMessagesAreIgnored) {
    // The recorded posts are kept outside this test, so they are cleared before counting.
    testing_support::ClearRecordedPosts();
    Recorder recorder;
    PushHandler handler(kMainWindow, recorder.PushEnv());
    // Binding, hello, and an identifier the handler does not know. Only binding may have an
    // effect, and none of them reaches the push path.
    for (uint32_t id : {console::kMsgBinding, console::kMsgHello, 7000u}) {
        HeadPackClient head;
        head.Msg_Id = id;
        MemoryStream payload = PushPayload(R"({"Cmd":3})");
        handler.RevcTopMessage(payload, head);
    }
    const auto posts = testing_support::RecordedPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].window, kMainWindow);
    EXPECT_EQ(posts[0].message, plat::WM_CONSTATE);
    // wParam 1 with lParam 0 is the connected state.
    EXPECT_EQ(posts[0].wParam, 1u);
    EXPECT_EQ(posts[0].lParam, 0);
    EXPECT_TRUE(recorder.Take().empty());

    HeadPackClient push;
    push.Msg_Id = console::kMsgPush;
    MemoryStream payload = PushPayload(R"({"Cmd":3})");
    handler.RevcTopMessage(payload, push);
    // A push identifier does take the push path: the Cmd 3 payload gives three events.
    EXPECT_EQ(recorder.Take().size(), 3u);  // "b- ", the chime, the purchase sound
}

// ---- The console's own store, announcer and link ----

// Records which voice files the announcer played, by name.
class RecordingOutput final : public plat::SoundOutput {
  public:
    // Records only the file name, so the expected list need not know the sandbox path. It always
    // reports success.
    bool PlayFile(const std::string& path) override {
        std::lock_guard lock(mutex_);
        played_.push_back(std::filesystem::path(path).filename().string());
        return true;
    }
    std::vector<std::string> Played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

  private:
    // The announcer's thread records while the test thread reads.
    mutable std::mutex mutex_;
    std::vector<std::string> played_;
};

class PushOnTheLinkThreaded : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Clears the secret reports left by earlier tests before this test writes its own
        // keys.ini.
        common::ResetSecretReportsForTesting();
        // Puts a store entry in the sandbox's keys.ini before the store is created.
        WriteFile(Folder() / "keys.ini", "[keys]\r\nstore=St0re-Pa55wd\r\n");
        std::filesystem::create_directory(Folder() / "swav");
        // Only the voice files this test's payment and order need. Their content is never decoded,
        // since the output only records names.
        for (const char* name :
             {"叮咚.wav", "微信支付.wav", "元.wav", "号机点购商品.wav", "00.wav", "11.wav",
              "22.wav", "33.wav", "55.wav", "十.wav", "点.wav", "jd.wav", "a.wav"})
            WriteFile(Folder() / "swav" / name, "RIFF");
    }
};

TEST_F(PushOnTheLinkThreaded, PaymentIsStoredAnnouncedShownAndAcknowledgedOnce) {
    console::DataModuleSqlLite store;
    store.DataModuleCreate();
    RecordingOutput output;
    console::PlaySound voice(output);
    Recorder recorder;
    std::optional<PushHandler> handler;  // outlives the link, whose thread calls it
    testing_support::LinkPeer peer;
    auto link = std::make_unique<console::ClientSocketThread>(
        kMainWindow, "127.0.0.1", peer.Port(), testing_support::kTestLinkKey,
        console::LinkEnvironment{
            plat::SystemClock(), [](plat::WindowHandle, uint32_t, uintptr_t, intptr_t) {},
            [](const plat::AnsiString&, LogType) {}, testing_support::FastTimings()});

    // Production wiring of store, announcer and link, with two parts replaced below so the test
    // can observe them.
    console::PushEnvironment env =
        console::ProductionPushEnvironment(kMainWindow, store, voice, *link);
    // The window side as the main form wires it, with the announcer for the order's voice.
    env.sendTopMsg = [&](uintptr_t wParam, intptr_t lParam) {
        console::NoticeEnvironment notices = recorder.NoticeEnv();
        notices.addShuzhi = [&voice](char16_t c) { return voice.AddShuzhi(c); };
        // TryAddList, as the window uses, so a full queue does not hold up the link thread.
        notices.addList = [&voice](const plat::AnsiString& item) { return voice.TryAddList(item); };
        console::TopMsgBranch(wParam, lParam, notices);
    };
    // Logs go to the recorder; the recorder made here only lends its log callback.
    env.log = recorder.PushEnv().log;
    handler.emplace(kMainWindow, env);
    // From here on, each message the link reads calls the handler on the link's thread.
    link->SetOnEventReadData(handler->AsEventReadData());

    ASSERT_TRUE(peer.Accept());
    // Waits for the console's hello before pushing, so the link is up.
    ASSERT_TRUE(peer.ReadUntil(console::kMsgHello));
    const std::string pay = Payment("m-100", R"({"paytype":1,"je":"12.50","post_order_no":"N"})");
    const std::string order = R"({"Cmd":2,"Msg":{"CpName":"吧台-3a","paytype":2,"je":"6"}})";
    HeadPackClient head;
    head.Msg_Id = console::kMsgPush;
    MemoryStream ackText;
    // The expected acknowledgement payload is the identifier in stream string format.
    console::WriteStreamStr(ackText, "m-100");
    const std::vector<uint8_t> ack(ackText.Bytes().begin(), ackText.Bytes().end());
    // Both deliveries are acknowledged with the same identifier; the second is a repeat.
    for (int delivery = 0; delivery < 2; ++delivery) {
        MemoryStream payload = PushPayload(pay);
        peer.Send(head, {payload.Bytes().begin(), payload.Bytes().end()});
        std::optional<testing_support::LinkMessage> answer = peer.ReadUntil(console::kMsgPush);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload(), ack);
    }
    MemoryStream orderPayload = PushPayload(order);
    peer.Send(head, {orderPayload.Bytes().begin(), orderPayload.Bytes().end()});

    // "=12.50" is read as 1a2.50: 11, 十, 22, 点, 55, 00. For the order, the Chinese bytes of the PC
    // name are silent, then "-" gives jd.wav, "3" gives 33.wav and "a" gives a.wav.
    const std::vector<std::string> heard{
        "叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav",
        "点.wav",   "55.wav",       "00.wav", "元.wav", "叮咚.wav",  // the repeat
        "叮咚.wav", "jd.wav",       "33.wav", "a.wav",  "号机点购商品.wav"};
    EXPECT_TRUE(testing_support::WaitFor([&] { return output.Played().size() >= heard.size(); }));
    // Ends the link thread before comparing, so nothing is added during the checks.
    link.reset();
    EXPECT_EQ(output.Played(), heard);

    // The voice items went to the real announcer, so the recorder holds only logs, notices and the
    // script.
    const Events events = recorder.Take();
    const Events expected{
        "log:b- " + pay,
        "notice:Orvane提示|微信收款:12.50\r\n订单号:N\r\n支付时间:2024-03-09 10:00:00",
        "log:tanchu-" + pay,
        "log:b- " + pay,
        "log:重复：" + pay,
        "log:b- " + order,
        "notice:吧台提示|吧台-3a 点购商品\r\n支付类型:支付宝\r\n金额:6",
        "script:TopAskUpdateXiaoShouList()"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(store.CheckMsgId("m-100")) << "the payment stays recorded";
}

}  // namespace
