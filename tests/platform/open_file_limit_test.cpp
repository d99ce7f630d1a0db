#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimitUpTo65536) {
    rlimit current{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
    const struct {
        rlim_t soft, hard, raised;
    } cases[] = {
        {1024, 4096, 4096},
        {1024, 1024, 1024},
        {1024, current.rlim_max, std::min<rlim_t>(current.rlim_max, 65536)},
        {1024, 200000, 65536},
        {100000, 200000, 100000},  // a higher one is kept
    };
    for (const auto& c : cases) {
        if (c.hard > current.rlim_max)
            continue;  // a hard limit cannot be raised without the privilege to
        // Each case in a child of its own: a lowered hard limit cannot be raised again.
        const pid_t child = fork();
        if (child == 0) {
            const rlimit set{c.soft, c.hard};
            if (setrlimit(RLIMIT_NOFILE, &set) != 0)
                _exit(2);
            plat::RaiseOpenFileLimit();
            rlimit after{};
            getrlimit(RLIMIT_NOFILE, &after);
            _exit(after.rlim_cur == c.raised && after.rlim_max == c.hard &&
                          plat::OpenFileLimit() == c.raised
                      ? 0
                      : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.soft << "/" << c.hard << " (2: could not set them)";
    }
}

}  // namespace
