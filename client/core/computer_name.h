#pragma once
// The name of the PC the ordering client runs on, as the pages learn it.
#include <string>

namespace client {

// The host name as the system reports it (at most 255 bytes, read as UTF-8); the empty text
// when the system call fails.
std::u16string GetComputerNameStr();

// JsGetComputerName (0 declared arguments): GetComputerNameStr passed through the ANSI code
// page, so a character the code page lacks comes back as its replacement.
std::u16string JsGetComputerName();

}  // namespace client
