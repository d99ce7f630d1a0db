#include "common/base64.h"

#include <array>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 19;  // 76 characters
constexpr size_t kLineBreakSize = 2;   // CR LF
constexpr uint8_t kSkip = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    table.fill(kSkip);
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
    const size_t groups = (bytes.size() + 2) / 3;
    const bool padded = bytes.size() % 3 != 0;
    size_t breaks = groups / kGroupsPerLine;
    if (padded && groups % kGroupsPerLine == 0)
        --breaks;
    std::string out(groups * 4 + breaks * kLineBreakSize, '\0');
    char* o = out.data();

    size_t i = 0;
    for (size_t group = 1; group <= groups; ++group, i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = left > 1 ? bytes[i + 1] : 0;
        const uint32_t b2 = left > 2 ? bytes[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        *o++ = kAlphabet[(v >> 18) & 0x3F];
        *o++ = kAlphabet[(v >> 12) & 0x3F];
        *o++ = left > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        *o++ = left > 2 ? kAlphabet[v & 0x3F] : '=';
        if (group % kGroupsPerLine == 0 && left > 2) {
            *o++ = '\r';
            *o++ = '\n';
        }
    }
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    // Sized for the most the text can hold, cut to what it held.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 2);
    uint8_t* o = out.data();
    uint32_t acc = 0;
    int count = 0;
    for (const char c : text) {
        const uint8_t v = kDecode[static_cast<uint8_t>(c)];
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
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

}  // namespace common
