#pragma once
// The texts of the console's pop-up notices: the payment notice that the link thread builds
// from a payment push, and the client-order notice that the UI thread builds from an order
// push. Lines are separated by CR LF, with none after the last line.
#include <cstdint>

#include "platform/ansi_codec.h"
#include "platform/json.h"

namespace console {

// Captions (UTF-8, as the notice windows take them).
inline constexpr const char* kPayNoticeCaption = "Orvane提示";
inline constexpr const char* kOrderNoticeCaption = "吧台提示";

// The notice (UTF-8, caption kOrderNoticeCaption) that tells the cashier that the link to the
// message service never started because its key is missing: no payment reaches the console.
inline constexpr const char* kLinkKeyMissingNoticeText =
    "收款消息连接未启动：缺少连接密钥\r\n(keys.ini [keys] link)";

// The payment notice (ANSI) for the push aPush whose object "Msg" is aMsg: for "paytype" 1
// "微信收款:" amount, "订单号:" order number, "支付时间:" payment time; for 2 the same with
// "支付宝收款:"; for any other type the empty text. The amount ("je") and the order number
// ("post_order_no") come from "Msg", the time ("cTime") from the top level.
plat::AnsiString PayNoticeText(int64_t aPaytype, const plat::JsonValue& aPush,
                               const plat::JsonValue& aMsg);

// The last line of every payment notice while the message store is not open (ANSI, from UTF-8).
inline constexpr const char* kStoreClosedLine = "支付记录库未打开:重启后不能识别重复的支付";

// aNotice (ANSI) with kStoreClosedLine added as its last line.
plat::AnsiString WithStoreClosedLine(const plat::AnsiString& aNotice);

// The client-order notice (ANSI): the PC name, " 点购商品"; the payment-type line ("支付类型:微信",
// "支付类型:支付宝", "支付类型:现金" for "paytype" 1, 2, 3, else empty); "金额:" and "je".
plat::AnsiString OrderNoticeText(const plat::AnsiString& aPcName, const plat::JsonValue& aMsg);

}  // namespace console
