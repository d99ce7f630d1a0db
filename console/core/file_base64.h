#pragma once
// A local file as Base64 text (the MIME form: a CR LF pair after every 76 characters, also at
// the end, never after a last group with "=" padding), for the page function JsGetFileBase64.
#include <cstdint>

#include "common/memory_stream.h"
#include "platform/ansi_codec.h"

namespace console {

inline constexpr int64_t kMaxFileToBase64Bytes = 64 * 1024 * 1024;

// The whole stream from its start, encoded; the position ends at the stream's end.
plat::AnsiString StreamToBase64(common::MemoryStream& aStream);

// The file's content as Base64; the empty text for an empty file. A path (ANSI, links
// followed) that names no regular file (nothing there, a folder, a device or pipe) gives the
// empty text and logs nothing. A file that exists but cannot be opened or read gives the empty
// text and logs the failure's message followed by "=FileToBase64=" (ltError); so does a file
// larger than kMaxFileToBase64Bytes, whose text and its copies on the way to the page could
// exhaust the program's memory. Never throws.
plat::AnsiString FileToBase64(const plat::AnsiString& aFilePath);

}  // namespace console
