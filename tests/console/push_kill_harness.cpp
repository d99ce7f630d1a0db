// The console's handling of payment pushes in a process of its own, for the kill-cycle
// measurement (kill_cycle.py): a real message store in the folder given, one push per line of
// standard input. Each notice shown and each acknowledgement is written to standard output at
// once ("shown <order number>", "ack <identifier>"), so that what a kill cuts short is seen.
// The voice items wait a moment each, as the link thread does for room in the voice queue.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "console/core/message_store.h"
#include "console/core/push_handler.h"
#include "console/core/top_comm.h"
#include "platform/program_paths.h"

namespace {

// One unbuffered write, whole or not at all as far as the reader can tell.
void Say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// The order number of a payment notice: what follows "订单号:" up to the line's end.
std::string OrderNumber(const char* aNotice) {
    const std::string notice = plat::AnsiToUtf8(aNotice);
    const std::string label = "订单号:";
    const size_t at = notice.find(label);
    if (at == std::string::npos)
        return "?";
    const size_t start = at + label.size();
    return notice.substr(start, notice.find("\r\n", start) - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: push_kill_harness <folder with keys.ini>\n");
        return 2;
    }
    plat::OverrideProgramFolderForTesting(std::string(argv[1]) + "/");
    console::DataModuleSqlLite store;
    store.DataModuleCreate();
    std::minstd_rand random(static_cast<unsigned>(::getpid()));
    console::PushEnvironment env{
        [&store](const plat::AnsiString& id) { return store.CheckMsgId(id); },
        [&store](const plat::AnsiString& id, const plat::AnsiString& text) {
            store.RecordMsgId(id, text);
        },
        [&store] { return store.IsOpen(); },
        [&random](const plat::AnsiString&) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        },
        [](const plat::AnsiString& id) { Say("ack " + plat::AnsiToUtf8(id)); },
        [](uintptr_t wParam, intptr_t) {
            Say("shown " + OrderNumber(reinterpret_cast<const char*>(wParam)));
        },
        [](const plat::AnsiString& text, common::LogType type) {
            if (type != common::LogType::ltNormal)
                std::fprintf(stderr, "%s\n", text.c_str());
        },
    };
    console::PushHandler handler(0, env);
    Say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        common::MemoryStream payload;
        console::WriteStreamStr(payload, plat::Utf8ToAnsi(line));
        payload.SetPosition(0);
        handler.GetTopAddMoneyMessage(payload);
    }
    return 0;
}
