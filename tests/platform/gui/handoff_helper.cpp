// A second start for the handoff tests, run as a process of its own:
//   handoff_helper start <mapping name>   exit 2: became the first instance; 0: handed off
//                                         and the message was handled; 1: nothing handled
//   handoff_helper send <window> <message> <timeout ms>   exit 0: handled; 1: not
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/gui/handoff.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start" && argc == 3) {
        bool handled = false;
        bool first = plat::CreateMapFile(
            argv[2], plat::WM_SHOWMAINFRM, [&](plat::WindowHandle window, uint32_t message) {
                handled = plat::gui::SendHandoffMessage(window, message);
            });
        plat::CloseMapFile();
        return first ? 2 : handled ? 0 : 1;
    }
    if (mode == "send" && argc == 5) {
        auto window = static_cast<plat::WindowHandle>(std::strtoul(argv[2], nullptr, 0));
        auto message = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
        std::chrono::milliseconds timeout(std::strtol(argv[4], nullptr, 10));
        return plat::gui::SendHandoffMessage(window, message, timeout) ? 0 : 1;
    }
    return 64;
}
