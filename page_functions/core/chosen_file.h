#pragma once
// The answer of the page function JsGetFileName for a file the user chose: the path and the
// file's length as compact escaped JSON, {"filename":...,"size":...}.
#include <cstdint>
#include <string>

namespace page_functions {

// The length in bytes (64 bits) of the file at aPath, read by opening it for reading; -1
// when it cannot be opened (deleted meanwhile, access denied). Never waits on a pipe.
int64_t OpenedFileLength(const std::string& aPath);

// {"filename":P,"size":N}: P the path (file-system bytes, taken as UTF-8; a byte that is no
// UTF-8 becomes "?") as an escaped JSON string, N the length, -1 when the file cannot be
// opened, so that the page still gets an answer of the same shape.
std::string ChosenFileJson(const std::string& aPath);

}  // namespace page_functions
