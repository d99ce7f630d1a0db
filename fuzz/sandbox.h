#pragma once
// A program folder of the fuzz target's own, made on first use and removed at exit, with
// logging switched off (a long run would otherwise fill the disk).
#include <string>

namespace fuzzing {

// The folder, with a trailing "/"; the program folder from then on.
const std::string& SandboxFolder();

}  // namespace fuzzing
