#include "console/core/push_handler.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "console/core/connection_state.h"
#include "console/core/message_store.h"
#include "console/core/notice_texts.h"
#include "console/core/play_sound.h"
#include "console/core/top_notices.h"

namespace console {
namespace {

// Commands of a push ("Cmd").
constexpr int64_t kCmdPayment = 1;
constexpr int64_t kCmdClientOrder = 2;
constexpr int64_t kCmdPurchase = 3;

// A voice item in the code page the announcer takes.
plat::AnsiString Wav(const char* utf8Name) {
    return plat::Utf8ToAnsi(utf8Name);
}

// A voice item that reads aNumber aloud. Appended rather than written "=" + text: GCC 12 at -O3
// reports a false overlap inside std::string for the latter.
plat::AnsiString NumberItem(const plat::AnsiString& aNumber) {
    plat::AnsiString item("=");
    item += aNumber;
    return item;
}

}  // namespace

PushEnvironment ProductionPushEnvironment(plat::WindowHandle aMainWindow, DataModuleSqlLite& aStore,
                                          PlaySound& aPlaySound, ClientSocketThread& aLink) {
    return PushEnvironment{
        [&aStore](const plat::AnsiString& id) { return aStore.CheckMsgId(id); },
        [&aStore](const plat::AnsiString& id, const plat::AnsiString& text) {
            aStore.RecordMsgId(id, text);
        },
        [&aStore] { return aStore.IsOpen(); },
        [&aPlaySound](const plat::AnsiString& item) { aPlaySound.AddList(item); },
        [&aLink](const plat::AnsiString& id) { aLink.SendMsgId(id); },
        [aMainWindow](uintptr_t wParam, intptr_t lParam) {
            plat::SendWindowMessage(aMainWindow, plat::WM_TOPMSG, wParam, lParam);
        },
        common::WriteLog,
    };
}

PushHandler::PushHandler(plat::WindowHandle aMainWindow, PushEnvironment aEnv)
    : mainWindow_(aMainWindow), env_(std::move(aEnv)) {}

EventReadData PushHandler::AsEventReadData() {
    return [this](common::MemoryStream& aStream, const HeadPackClient& aPack) {
        RevcTopMessage(aStream, aPack);
    };
}

void PushHandler::RevcTopMessage(common::MemoryStream& aStream, const HeadPackClient& aPack) {
    if (PostBindingAccepted(aPack, mainWindow_))
        return;
    if (aPack.Msg_Id == kMsgPush)
        GetTopAddMoneyMessage(aStream);
}

void PushHandler::GetTopAddMoneyMessage(common::MemoryStream& aStream) noexcept {
    try {
        // A payload that holds no complete text is handled as the empty text: logged, chimed.
        plat::AnsiString push;
        ReadStreamStr(aStream, push);
        HandlePush(push);
    } catch (const std::exception& e) {
        env_.log(plat::AnsiString(e.what()) + "=GetTopAddMoneyMessage=", common::LogType::ltError);
    } catch (...) {
        env_.log("unknown exception=GetTopAddMoneyMessage=", common::LogType::ltError);
    }
}

void PushHandler::HandlePush(const plat::AnsiString& aPush) {
    env_.log("b- " + aPush, common::LogType::ltNormal);
    const std::optional<plat::JsonDocument> document =
        plat::JsonDocument::Parse(plat::AnsiToUtf8(aPush));
    // The chime sounds for every push, also for repeats and for texts that are no JSON.
    env_.addList(Wav("叮咚.wav"));
    if (!document)
        return;
    const plat::JsonValue root = document->Root();
    switch (root.GetInt64("Cmd")) {
        case kCmdPayment:
            HandlePayment(aPush, root);
            break;
        case kCmdClientOrder:
            // The UI thread builds the notice from the push as received; the text lives until
            // the sent message has been handled.
            env_.sendTopMsg(reinterpret_cast<uintptr_t>(aPush.c_str()), kTopMsgClientOrder);
            break;
        case kCmdPurchase:
            env_.addList(Wav("有客户端购买商品.wav"));
            break;
        default:
            break;
    }
}

void PushHandler::HandlePayment(const plat::AnsiString& aPush, const plat::JsonValue& aRoot) {
    const plat::AnsiString msgId = plat::Utf8ToAnsi(aRoot.GetText("MessageId"));
    if (msgId.empty()) {
        // Shown every time it comes: a repeat of it cannot be told from a new payment.
        env_.log("MessageId missing, not checked for repeats: " + aPush + "=GetTopAddMoneyMessage=",
                 common::LogType::ltError);
    } else if (env_.checkMsgId(msgId)) {
        env_.log(plat::Utf8ToAnsi("重复：") + aPush, common::LogType::ltNormal);
        env_.sendMsgId(msgId);
        return;
    }
    const std::optional<plat::JsonValue> msg = aRoot.Member("Msg");
    if (!msg || !msg->IsObject()) {
        // Nothing to show, ever: recorded, so that its next delivery is acknowledged as a repeat.
        Record(msgId, aPush);
        throw std::runtime_error("Msg is not an object");
    }
    AnnouncePayment(aRoot, *msg);
    // Recorded only now that it is shown: a failure or a crash before this point makes the
    // next delivery show it again instead of passing it as a repeat.
    Record(msgId, aPush);
    env_.log("tanchu-" + aPush, common::LogType::ltNormal);
    env_.sendMsgId(msgId);
}

// Queues the voice items and returns once the notice is shown (not when the sound ends).
void PushHandler::AnnouncePayment(const plat::JsonValue& aRoot, const plat::JsonValue& aMsg) {
    const int64_t paytype = aMsg.GetInt64("paytype");
    plat::AnsiString notice;
    if (paytype == 1) {
        notice = PayNoticeText(paytype, aRoot, aMsg);
        env_.addList(Wav("微信支付.wav"));
    } else if (paytype == 2) {
        env_.addList(Wav("支付宝支付.wav"));
        notice = PayNoticeText(paytype, aRoot, aMsg);
    }
    env_.addList(NumberItem(plat::Utf8ToAnsi(aMsg.GetText("je"))));
    env_.addList(Wav("元.wav"));
    if (!env_.storeOpen())
        notice = WithStoreClosedLine(notice);
    env_.sendTopMsg(reinterpret_cast<uintptr_t>(notice.c_str()), kTopMsgPayNotice);
}

void PushHandler::Record(const plat::AnsiString& aMsgId, const plat::AnsiString& aPush) {
    if (!aMsgId.empty())
        env_.recordMsgId(aMsgId, aPush);
}

}  // namespace console
