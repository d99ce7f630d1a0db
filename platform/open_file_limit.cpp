/*
 * Raises the soft descriptor limit toward kWantedOpenFiles, capped by the hard limit. Also reports
 * the soft limit in force, giving kWantedOpenFiles when the limit is unlimited or cannot be read.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace plat {

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kWantedOpenFiles);
    // An unlimited soft limit is left alone, and so is one already at or above wanted. A failed
    // setrlimit keeps the old limit. Example: soft 1024 with hard 4096 becomes 4096.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::size_t OpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kWantedOpenFiles;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace plat
