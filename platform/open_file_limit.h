#pragma once
// The process's limit on open descriptors. Desktop sessions often hand programs a soft limit
// of 1024, which a server holding many idle connections reaches long before the hard limit.
#include <cstddef>

namespace plat {

inline constexpr std::size_t kWantedOpenFiles = 65536;

// Raises the soft limit to min(hard limit, kWantedOpenFiles); a higher soft limit is kept.
// Called once at the program's start, before its threads.
void RaiseOpenFileLimit();

// The soft limit now in force.
std::size_t OpenFileLimit();

}  // namespace plat
