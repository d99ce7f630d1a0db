#include "common/base64.h"

#include <array>
#include <cstring>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 19;  // 76 characters
constexpr size_t kLineBreakSize = 2;   // CR LF
constexpr uint8_t kSkip = 0xFF;

// The two characters of every 12-bit value, so a group of three bytes takes two look-ups.
constexpr std::array<std::array<char, 2>, 4096> MakePairTable() {
    std::array<std::array<char, 2>, 4096> table{};
    for (size_t v = 0; v < table.size(); ++v)
        table[v] = {kAlphabet[v >> 6], kAlphabet[v & 0x3F]};
    return table;
}
constexpr auto kPairs = MakePairTable();

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    table.fill(kSkip);
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

char* EncodeGroup(const uint8_t* in, char* out) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
    return out + 4;
}

}  // namespace

size_t Base64EncodedLength(size_t byteCount) {
    const size_t groups = (byteCount + 2) / 3;
    size_t breaks = groups / kGroupsPerLine;
    if (byteCount % 3 != 0 && groups % kGroupsPerLine == 0)
        --breaks;
    return groups * 4 + breaks * kLineBreakSize;
}

char* Base64EncodeTo(std::span<const uint8_t> bytes, char* out) {
    const uint8_t* in = bytes.data();
    size_t left = bytes.size();
    // Whole lines end with their line break, also the last.
    for (; left >= kBase64LineBytes; left -= kBase64LineBytes) {
        for (size_t group = 0; group < kGroupsPerLine; ++group, in += 3)
            out = EncodeGroup(in, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    // The rest is shorter than a line: no line break, whether or not its last group is padded.
    for (; left >= 3; left -= 3, in += 3)
        out = EncodeGroup(in, out);
    if (left > 0) {
        const uint8_t last[3] = {in[0], left > 1 ? in[1] : uint8_t{0}, 0};
        EncodeGroup(last, out);
        out[3] = '=';
        if (left == 1)
            out[2] = '=';
        out += 4;
    }
    return out;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
    std::string out(Base64EncodedLength(bytes.size()), '\0');
    Base64EncodeTo(bytes, out.data());
    return out;
}

size_t Base64DecodedMaxLength(size_t textLength) {
    return textLength / 4 * 3 + 2;
}

size_t Base64DecodeTo(std::string_view text, uint8_t* out) {
    uint8_t* o = out;
    uint32_t acc = 0;
    int count = 0;
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = in + text.size();
    while (in < end) {
        // Between groups, four characters of the alphabet in a row make three bytes at once;
        // the fourth byte written is overwritten by the next group or left beyond the count.
        while (count == 0 && end - in >= 4) {
            const uint32_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]],
                           d = kDecode[in[3]];
            if (((a | b | c | d) & 0x80) != 0)
                break;
            const uint32_t v = a << 26 | b << 20 | c << 14 | d << 8;
            const uint32_t bigEndian = __builtin_bswap32(v);
            std::memcpy(o, &bigEndian, 4);
            o += 3;
            in += 4;
        }
        if (in == end)
            break;
        // Otherwise one character at a time, skipping all that are not of the alphabet.
        const uint8_t v = kDecode[*in++];
        if (v == kSkip)
            continue;
        acc = (acc << 6) | v;
        if (++count == 4) {
            *o++ = static_cast<uint8_t>(acc >> 16);
            *o++ = static_cast<uint8_t>(acc >> 8);
            *o++ = static_cast<uint8_t>(acc);
            acc = 0;
            count = 0;
        }
    }
    if (count == 2) {
        *o++ = static_cast<uint8_t>(acc >> 4);
    } else if (count == 3) {
        *o++ = static_cast<uint8_t>(acc >> 10);
        *o++ = static_cast<uint8_t>(acc >> 2);
    }
    return static_cast<size_t>(o - out);
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    std::vector<uint8_t> out(Base64DecodedMaxLength(text.size()));
    out.resize(Base64DecodeTo(text, out.data()));
    return out;
}

}  // namespace common
