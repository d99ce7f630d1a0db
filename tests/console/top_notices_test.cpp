/*
 * Tests TopMsgBranch, which acts on a top-window message by its lParam kind. A payment notice
 * shows its text as it came. A client order is read as JSON: it spells out the machine name, plays
 * a voice file, shows a notice and asks the page to refresh. Other kinds do nothing. Window
 * records every NoticeEnvironment callback as a tagged string in call order, so whole sequences
 * can be compared.
 */
#include "console/core/top_notices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using common::LogType;
using Events = std::vector<std::string>;

// The main form's side, recorded in order (UTF-8).
class Window {
  public:
    // The callbacks in NoticeEnvironment's order: notice (which throws while `noticeFails` is
    // set), script, one character, voice item, and log entry tagged by type.
    console::NoticeEnvironment Env() {
        return console::NoticeEnvironment{
            [this](const std::string& caption, const std::string& text) {
                if (noticeFails)
                    throw std::runtime_error("no notice");
                events.push_back("notice:" + caption + "|" + text);
            },
            [this](const std::string& script) { events.push_back("script:" + script); },
            [this](char16_t c) {
                events.push_back("shuzhi:" + std::string(1, char(c)));
                return true;
            },
            [this](const plat::AnsiString& item) {
                events.push_back("voice:" + plat::AnsiToUtf8(item));
                return true;
            },
            [this](const plat::AnsiString& text, LogType type) {
                events.push_back((type == LogType::ltError ? "error:" : "log:") +
                                 plat::AnsiToUtf8(text));
            },
        };
    }

    intptr_t Send(const std::string& utf8, intptr_t lParam) {
        // The sender's text is gone as soon as the message has been handled.
        std::string text = plat::Utf8ToAnsi(utf8);
        return console::TopMsgBranch(reinterpret_cast<uintptr_t>(text.c_str()), lParam, Env());
    }

    Events events;
    bool noticeFails = false;
};

// An empty text and a null wParam each still show an empty notice, giving the second and third
// events. Kinds 3 and 0 record nothing, even with JSON text.
TEST(TopMsgBranch, PaymentTextIsShownAsItCameAndOtherKindsDoNothing) {
    Window window;
    EXPECT_EQ(window.Send("微信收款:8\r\n订单号:N1\r\n支付时间:t", console::kTopMsgPayNotice), 0);
    EXPECT_EQ(window.Send("", console::kTopMsgPayNotice), 0);
    EXPECT_EQ(window.Send(R"({"Cmd":2,"Msg":{"CpName":"1"}})", 3), 0);
    EXPECT_EQ(window.Send("text", 0), 0);
    EXPECT_EQ(console::TopMsgBranch(0, console::kTopMsgPayNotice, window.Env()), 0);
    // Any other kind leaves wParam alone: it need not point to a text at all.
    for (intptr_t lParam : {intptr_t{0}, intptr_t{3}, intptr_t{-1}})
        EXPECT_EQ(console::TopMsgBranch(1, lParam, window.Env()), 0) << lParam;
    EXPECT_EQ(window.events, (Events{"notice:Orvane提示|微信收款:8\r\n订单号:N1\r\n支付时间:t",
                                     "notice:Orvane提示|", "notice:Orvane提示|"}));
}

// Each CpName character goes to shuzhi, then one voice file plays, then the notice, then the
// refresh. paytype 1 or "2" names the payment; any other leaves its line empty. je shows as given,
// text or number. An unparsable document or a non-object Msg gives only the refresh.
TEST(TopMsgBranch, OrderNoticeReadsTheNameAndAlwaysAsksThePageToRefresh) {
    const std::string refresh = "script:TopAskUpdateXiaoShouList()";
    struct Case {
        const char* name;
        std::string json;
        Events expected;
    } cases[] = {
        {"paytype 1, letters in both cases",
         R"({"Msg":{"CpName":"Pc-1","paytype":1,"je":"9"}})",
         {"shuzhi:P", "shuzhi:c", "shuzhi:-", "shuzhi:1", "voice:号机点购商品.wav",
          "notice:吧台提示|Pc-1 点购商品\r\n支付类型:微信\r\n金额:9", refresh}},
        {"paytype 2 as a string, amount as a number",
         R"({"Msg":{"CpName":"7","paytype":"2","je":3.5}})",
         {"shuzhi:7", "voice:号机点购商品.wav",
          "notice:吧台提示|7 点购商品\r\n支付类型:支付宝\r\n金额:3.5", refresh}},
        {"another paytype, no name",
         R"({"Msg":{"paytype":9}})",
         {"voice:号机点购商品.wav", "notice:吧台提示| 点购商品\r\n\r\n金额:", refresh}},
        {"no document", "{\"Msg\":", {refresh}},
        {"Msg not an object", R"({"Msg":"A1"})", {refresh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        window.Send(c.json, console::kTopMsgClientOrder);
        EXPECT_EQ(window.events, c.expected);
    }
}

// A throwing notice is caught and logged as an error tagged ShowOrderAlert, and the refresh still
// follows. For the payment kind the tag is WM_TOPMSG.
TEST(TopMsgBranch, AFailingNoticeIsLoggedAndThePageStillRefreshes) {
    Window window;
    window.noticeFails = true;
    window.Send(R"({"Msg":{"CpName":"1"}})", console::kTopMsgClientOrder);
    EXPECT_EQ(window.events,
              (Events{"shuzhi:1", "voice:号机点购商品.wav",
                      "error:no notice=ShowOrderAlert=", "script:TopAskUpdateXiaoShouList()"}));
    window.events.clear();
    window.Send("x", console::kTopMsgPayNotice);
    EXPECT_EQ(window.events, (Events{"error:no notice=WM_TOPMSG="}));
}

}  // namespace
