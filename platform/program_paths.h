#pragma once
// Where the running program lives: every settings file, log folder and data file is found
// relative to it.
#include <string>

namespace plat {

// The program's folder with a trailing "/".
const std::string& ProgramFolder();
// The program's file name ("vendrel").
const std::string& ProgramFileName();

// Tests give each case a folder of its own; production never calls this.
void OverrideProgramFolderForTesting(const std::string& folder);

}  // namespace plat
