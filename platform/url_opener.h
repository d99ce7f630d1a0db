#pragma once
// Opening an address with the desktop's default handler for its scheme (the web browser for
// http and https), as the shell's "open" does on Windows. No shell is involved: the address
// reaches the handler as one argument, whatever characters it holds.
#include <string_view>

namespace plat {

// Starts the default handler of the address's scheme with the address (UTF-8) and returns at
// once. False when the address has no scheme, no handler is set for it, or it cannot start.
bool OpenWithDefaultHandler(std::string_view utf8Address);

}  // namespace plat
