/*
 * Gives each test a unique temporary program folder and restores the previous folder afterwards,
 * along with byte-exact file helpers and a polling wait; SetUp must run before TearDown so that
 * both saved paths are set.
 */
#include "tests/support/sandbox.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/program_paths.h"

namespace testing_support {

void SandboxTest::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "vendrel-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    folder_ = made;
    // Saved before overriding so that TearDown can put it back.
    previous_ = plat::ProgramFolder();
    plat::OverrideProgramFolderForTesting(folder_.string());
}

void SandboxTest::TearDown() {
    plat::OverrideProgramFolderForTesting(previous_);
    std::error_code ec;
    // Restores owner rights so remove_all can enter folders a test made unreadable; the error_code
    // overloads keep teardown from throwing.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(folder_, ec);
}

std::string SandboxTest::ReadFile(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void SandboxTest::WriteFile(const std::filesystem::path& path, const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
