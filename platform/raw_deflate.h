#pragma once
// The "deflate" content coding of the HTTP server: raw deflate data (RFC 1951), no zlib
// header and no checksum.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

std::string RawDeflate(std::string_view data);

enum class InflateFailure { Corrupt, TooLarge };

// The inflated data, or the reason there is none: data that is not one complete raw deflate
// stream, or an output that would exceed maxOutput bytes (inflating stops there, so a small
// hostile body cannot make a huge one). Bytes after the end of the stream are ignored.
std::optional<std::string> RawInflate(std::string_view data, std::size_t maxOutput,
                                      InflateFailure& failure);

}  // namespace plat
