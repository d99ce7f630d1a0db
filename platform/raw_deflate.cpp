/*
 * Compresses and inflates raw deflate data through zlib. Both loops follow one pattern: grow the
 * output by up to one chunk, call zlib, trim the bytes it left unused, then advance the input by
 * what zlib consumed. Input is handed over in slices, so data longer than a zlib count still
 * passes. Inflating also caps the output at maxOutput plus one byte.
 */
#include "platform/raw_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace plat {
namespace {

// Negative window bits: raw data without the zlib wrapper.
constexpr int kRawWindowBits = -15;
// Output bytes added per zlib call: 65536.
constexpr std::size_t kChunk = 64 * 1024;

// zlib counts in 32-bit units; larger inputs are fed in slices.
uInt Slice(std::size_t left) {
    return static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
}

}  // namespace

std::string RawDeflate(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate cannot start");
    std::string out;
    auto* next = reinterpret_cast<const Bytef*>(data.data());
    std::size_t left = data.size();
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = Slice(left);
        const uInt given = z.avail_in;
        // Only the last slice finishes the stream; a 10-byte input is given whole with Z_FINISH at
        // once. Later rounds repeat Z_FINISH with nothing left until zlib reports Z_STREAM_END.
        const int flush = given == left ? Z_FINISH : Z_NO_FLUSH;
        const std::size_t before = out.size();
        out.resize(before + kChunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = static_cast<uInt>(kChunk);
        result = deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        // Advancing by the consumed count rather than by given keeps input that zlib has not yet
        // taken for the next round.
        next += given - z.avail_in;
        left -= given - z.avail_in;
        if (result == Z_STREAM_ERROR) {
            deflateEnd(&z);
            throw std::runtime_error("deflate failed");
        }
    }
    deflateEnd(&z);
    return out;
}

std::optional<std::string> RawInflate(std::string_view data, std::size_t maxOutput,
                                      InflateFailure& failure) {
    z_stream z{};
    if (inflateInit2(&z, kRawWindowBits) != Z_OK) {
        failure = InflateFailure::Corrupt;
        return std::nullopt;
    }
    std::string out;
    auto* next = reinterpret_cast<const Bytef*>(data.data());
    std::size_t left = data.size();
    int result = Z_OK;
    while (result == Z_OK) {
        // The limit has been passed by one byte, so the loop stops with result still Z_OK, which
        // is reported as TooLarge below.
        if (out.size() == maxOutput + 1)
            break;
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = Slice(left);
        const uInt given = z.avail_in;
        // One byte beyond the limit tells an output of exactly maxOutput from a larger one.
        const std::size_t room = std::min(kChunk, maxOutput + 1 - out.size());
        const std::size_t before = out.size();
        out.resize(before + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = static_cast<uInt>(room);
        result = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        next += given - z.avail_in;
        left -= given - z.avail_in;
        // No progress with all input used: the stream ends early.
        if (result == Z_BUF_ERROR && left == 0 && z.avail_out > 0)
            break;
        // With no output room left, Z_BUF_ERROR only means the chunk is full, and the loop
        // continues with a fresh one.
        if (result == Z_BUF_ERROR)
            result = Z_OK;
    }
    inflateEnd(&z);
    if (result == Z_STREAM_END && out.size() <= maxOutput)
        return out;
    // With maxOutput 100, an output of 101 bytes gives TooLarge, while a truncated or invalid
    // stream gives Corrupt.
    failure = out.size() > maxOutput ? InflateFailure::TooLarge : InflateFailure::Corrupt;
    return std::nullopt;
}

}  // namespace plat
