// Settings files as anyone with access to the program's folder may have left them: any bytes
// read without harm, and a value written is read back.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/sandbox.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::SandboxFolder() + "SetConfig.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)plat::ReadProfileString(path, "con", "jfserverip", "");
    (void)plat::ReadProfileString(path, "web", "port", "8001", 16);
    (void)plat::ReadProfileInt(path, "web", "port", 8001);
    if (!plat::WriteProfileString(path, "con", "jfserverip", "10.0.0.1") ||
        plat::ReadProfileString(path, "con", "jfserverip", "") != "10.0.0.1")
        std::abort();
    return 0;
}
