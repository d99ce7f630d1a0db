#pragma once
// The UI thread's side of the pushed messages: the WM_TOPMSG branch of the main form's window
// procedure, which shows the payment notice that the link thread built, or builds the
// client-order notice from the raw push, reads the ordering PC's name aloud and asks the page
// to refresh its sales list.
//
// The main form's window procedure calls, on the UI thread:
//   case plat::WM_TOPMSG: return console::TopMsgBranch(wParam, lParam, noticeEnvironment);
// and does not pass the message on. The environment is the main form's: its notice manager
// (plat::gui::NoticeManager::Show), its web view's script runner, and its voice announcer.
#include <cstdint>
#include <functional>
#include <string>

#include "common/logger.h"
#include "platform/ansi_codec.h"

namespace console {

// The lParam of WM_TOPMSG: what the ANSI text that wParam points to holds.
inline constexpr intptr_t kTopMsgPayNotice = 1;    // the finished payment notice text
inline constexpr intptr_t kTopMsgClientOrder = 2;  // the raw JSON text of a client-order push

// The page function run after every client-order message.
inline constexpr const char* kRefreshSalesListScript = "TopAskUpdateXiaoShouList()";

// What the branch uses of the main form. UI thread only.
struct NoticeEnvironment {
    // Opens a notice (caption and text in UTF-8, CR LF between lines) without waiting for
    // the user.
    std::function<void(const std::string& aCaption, const std::string& aText)> showNotice;
    // Runs an ASCII script in the page; its result is not used.
    std::function<void(const std::string& aScript)> runScript;
    // The voice announcer's AddShuzhi and TryAddList, which never wait: false when the full
    // queue dropped the item.
    std::function<bool(char16_t aChr)> addShuzhi;
    std::function<bool(const plat::AnsiString& aStr)> addList;
    // Never throws (WriteLog).
    std::function<void(const plat::AnsiString& aText, common::LogType aType)> log;
};

// The WM_TOPMSG branch: wParam points to a zero-terminated ANSI text, copied at once; lParam
// 1 (kTopMsgPayNotice) shows it as the payment notice, 2 (kTopMsgClientOrder) takes it as the
// JSON text of a client order; other values do nothing, and wParam is not even read then (it
// need not point to anything). Returns 0. A failure is logged with
// "=WM_TOPMSG=" and goes no further.
intptr_t TopMsgBranch(uintptr_t wParam, intptr_t lParam, const NoticeEnvironment& aEnv) noexcept;

// Shows the ANSI text as a notice with the caption "Orvane提示".
void ShowPayAlert(const plat::AnsiString& aText, const NoticeEnvironment& aEnv);

// From the ANSI JSON text of a client-order push: the notice "吧台提示" (PC name, payment type,
// amount), the PC name read byte by byte through AddShuzhi, then "号机点购商品.wav". Without a
// document or an object "Msg" there is no notice and no voice. What the voice queue has no
// room for is dropped, with one error entry for the order. In every case the page is then
// asked to refresh its sales list. A failure before that is logged with "=ShowOrderAlert=".
void ShowOrderAlert(const plat::AnsiString& aJson, const NoticeEnvironment& aEnv);

}  // namespace console
