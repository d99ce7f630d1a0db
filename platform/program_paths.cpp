/*
 * Finds the program's folder and file name once, on the first call of either getter, from the
 * /proc/self/exe link, and hands out references to that one shared copy; a test may replace the
 * folder, which then ends in one slash.
 */
#include "platform/program_paths.h"

#include <filesystem>

namespace plat {
namespace {

struct Paths {
    std::string folder;
    std::string fileName;
};

Paths& Current() {
    // Taken once, on first use, from the executable's own path.
    static Paths paths = [] {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        Paths p;
        p.folder = exe.parent_path().string() + "/";
        p.fileName = exe.filename().string();
        return p;
    }();
    return paths;
}

}  // namespace

const std::string& ProgramFolder() {
    return Current().folder;
}

const std::string& ProgramFileName() {
    return Current().fileName;
}

void OverrideProgramFolderForTesting(const std::string& folder) {
    // "/tmp/case" becomes "/tmp/case/"; "/tmp/case/" and an empty folder are kept as given.
    Current().folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace plat
