/*
 * Makes the fuzz target's own temporary folder once, points the program folder at it, switches
 * logging off, and returns its path with a trailing "/".
 */
#include "fuzz/sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/logger.h"
#include "platform/program_paths.h"

namespace fuzzing {

const std::string& SandboxFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the fuzz target");
        // Kept in a static so the exit handler, which captures nothing, can still name the folder
        // to remove.
        static const std::string made = pattern;
        std::atexit([] { std::filesystem::remove_all(made); });
        plat::OverrideProgramFolderForTesting(made + "/");
        common::Logger().SetFilters(0);
        return made + "/";
    }();
    return folder;
}

}  // namespace fuzzing
