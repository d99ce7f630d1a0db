#include "console/core/top_notices.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "console/core/notice_texts.h"
#include "platform/json.h"

namespace console {
namespace {

void LogFailure(const NoticeEnvironment& aEnv, const plat::AnsiString& aWhat,
                const char* aOperation) {
    aEnv.log(aWhat + aOperation, common::LogType::ltError);
}

// Steps of the order notice up to the refresh request.
void AnnounceOrder(const plat::AnsiString& aJson, const NoticeEnvironment& aEnv) {
    const std::optional<plat::JsonDocument> document =
        plat::JsonDocument::Parse(plat::AnsiToUtf8(aJson));
    if (!document)
        return;
    const std::optional<plat::JsonValue> msg = document->Root().Member("Msg");
    if (!msg || !msg->IsObject())
        return;
    const plat::AnsiString pcName = plat::Utf8ToAnsi(msg->GetText("CpName"));
    const plat::AnsiString text = OrderNoticeText(pcName, *msg);
    // Byte by byte: both bytes of a Chinese character reach the announcer as two characters
    // it has no file for, so only digits, Latin letters, "-" and "." are heard. The window
    // never waits for the announcer: a name too long for the queue is cut short.
    size_t dropped = 0;
    for (char byte : pcName)
        dropped += aEnv.addShuzhi(static_cast<char16_t>(static_cast<unsigned char>(byte))) ? 0 : 1;
    dropped += aEnv.addList(plat::Utf8ToAnsi("号机点购商品.wav")) ? 0 : 1;
    if (dropped > 0)
        LogFailure(aEnv,
                   "voice queue full, " + std::to_string(dropped) + " items of the order dropped",
                   "=ShowOrderAlert=");
    aEnv.showNotice(kOrderNoticeCaption, plat::AnsiToUtf8(text));
}

}  // namespace

intptr_t TopMsgBranch(uintptr_t wParam, intptr_t lParam, const NoticeEnvironment& aEnv) noexcept {
    // Only a payment or an order notice carries a text behind wParam.
    if (lParam != kTopMsgPayNotice && lParam != kTopMsgClientOrder)
        return 0;
    try {
        // The sender's text lives only until this branch returns: copy it before anything.
        const char* source = reinterpret_cast<const char*>(wParam);
        const plat::AnsiString text = source ? plat::AnsiString(source) : plat::AnsiString();
        if (lParam == kTopMsgPayNotice)
            ShowPayAlert(text, aEnv);
        else
            ShowOrderAlert(text, aEnv);
    } catch (const std::exception& e) {
        LogFailure(aEnv, e.what(), "=WM_TOPMSG=");
    } catch (...) {
        LogFailure(aEnv, "unknown exception", "=WM_TOPMSG=");
    }
    return 0;
}

void ShowPayAlert(const plat::AnsiString& aText, const NoticeEnvironment& aEnv) {
    aEnv.showNotice(kPayNoticeCaption, plat::AnsiToUtf8(aText));
}

void ShowOrderAlert(const plat::AnsiString& aJson, const NoticeEnvironment& aEnv) {
    try {
        AnnounceOrder(aJson, aEnv);
    } catch (const std::exception& e) {
        LogFailure(aEnv, e.what(), "=ShowOrderAlert=");
    } catch (...) {
        LogFailure(aEnv, "unknown exception", "=ShowOrderAlert=");
    }
    aEnv.runScript(kRefreshSalesListScript);
}

}  // namespace console
