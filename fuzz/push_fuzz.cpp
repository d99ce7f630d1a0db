// Pushed texts (link message 6031) as the message service sends them, through the link
// thread's handling and the window side's notice branch, with the store, the announcer, the
// link and the window replaced by nothing.
#include <cstdint>
#include <span>

#include "common/logger.h"
#include "common/memory_stream.h"
#include "console/core/push_handler.h"
#include "console/core/top_comm.h"
#include "console/core/top_notices.h"

namespace {

console::NoticeEnvironment Notices() {
    return {[](const std::string&, const std::string&) {}, [](const std::string&) {},
            [](char16_t) { return true; }, [](const plat::AnsiString&) { return true; },
            [](const plat::AnsiString&, common::LogType) {}};
}

console::PushHandler& Handler() {
    static console::PushHandler handler(
        1, console::PushEnvironment{[](const plat::AnsiString&) { return false; },
                                    [](const plat::AnsiString&, const plat::AnsiString&) {},
                                    [] { return true; }, [](const plat::AnsiString&) {},
                                    [](const plat::AnsiString&) {},
                                    [](uintptr_t wParam, intptr_t lParam) {
                                        console::TopMsgBranch(wParam, lParam, Notices());
                                    },
                                    [](const plat::AnsiString&, common::LogType) {}});
    return handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The payload text holding the input, and the input itself in the stream's place.
    common::MemoryStream payload;
    console::WriteStreamStr(payload, plat::AnsiString(reinterpret_cast<const char*>(data), size));
    payload.SetPosition(0);
    Handler().GetTopAddMoneyMessage(payload);
    common::MemoryStream raw{std::span<const uint8_t>(data, size)};
    Handler().GetTopAddMoneyMessage(raw);
    return 0;
}
