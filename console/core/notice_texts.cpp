/*
 * Builds each notice from UTF-8 literals and JSON members joined by CR LF, then converts the whole
 * text to ANSI once at the end.
 */
#include "console/core/notice_texts.h"

#include <string>

namespace console {
namespace {

constexpr const char* kCrLf = "\r\n";

}  // namespace

plat::AnsiString PayNoticeText(int64_t aPaytype, const plat::JsonValue& aPush,
                               const plat::JsonValue& aMsg) {
    // Any paytype other than 1 or 2 gets no head, so the empty text returns before any member is
    // read.
    const char* head = aPaytype == 1 ? "微信收款:" : aPaytype == 2 ? "支付宝收款:" : nullptr;
    if (!head)
        return {};
    // Built whole in Unicode, then converted once: a character of a member that the code page
    // lacks becomes "?".
    std::string text = head + aMsg.GetText("je") + kCrLf +
                       "订单号:" + aMsg.GetText("post_order_no") + kCrLf +
                       "支付时间:" + aPush.GetText("cTime");
    return plat::Utf8ToAnsi(text);
}

plat::AnsiString WithStoreClosedLine(const plat::AnsiString& aNotice) {
    // An empty notice becomes the line alone, with no leading CR LF.
    const plat::AnsiString line = plat::Utf8ToAnsi(kStoreClosedLine);
    return aNotice.empty() ? line : aNotice + kCrLf + line;
}

plat::AnsiString OrderNoticeText(const plat::AnsiString& aPcName, const plat::JsonValue& aMsg) {
    const int64_t paytype = aMsg.GetInt64("paytype");
    // Paytype 3 also gets a line here; any other value leaves it empty, so two CR LF pairs stand
    // together.
    const char* line = paytype == 1   ? "支付类型:微信"
                       : paytype == 2 ? "支付类型:支付宝"
                       : paytype == 3 ? "支付类型:现金"
                                      : "";
    std::string text = plat::AnsiToUtf8(aPcName) + " 点购商品" + kCrLf + line + kCrLf +
                       "金额:" + aMsg.GetText("je");
    return plat::Utf8ToAnsi(text);
}

}  // namespace console
