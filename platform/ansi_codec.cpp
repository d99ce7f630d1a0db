#include "platform/ansi_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace plat {
namespace {

constexpr const char* kAnsi = "CP936";
constexpr const char* kUtf16 = "UTF-16LE";
constexpr const char* kUtf8 = "UTF-8";

// One conversion descriptor per direction and thread: opening one costs more than most
// conversions, and a descriptor must not be shared between threads.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in a loop; on an unconvertible or broken input unit writes the replacement
    // and skips one input unit (a code point for UTF-16/UTF-8 input, a byte for ANSI).
    template <typename Out>
    Out Convert(const char* in, size_t inBytes, size_t inUnit, std::string_view replacement) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.resize(inBytes * 2 + 16);
        char* src = const_cast<char*>(in);
        size_t srcLeft = inBytes;
        size_t used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (rc != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: replace one unit and go on.
            size_t skip = SkipUnit(src, srcLeft, inUnit);
            src += skip;
            srcLeft -= skip;
            if (out.size() < used + replacement.size() + 16)
                out.resize(used + replacement.size() + 16);
            std::memcpy(out.data() + used, replacement.data(), replacement.size());
            used += replacement.size();
        }
        out.resize(used);
        Out result;
        using Unit = typename Out::value_type;
        result.resize(used / sizeof(Unit));
        if (used > 0)
            std::memcpy(result.data(), out.data(), result.size() * sizeof(Unit));
        return result;
    }

  private:
    static size_t SkipUnit(const char* src, size_t left, size_t inUnit) {
        if (inUnit == 2) {
            // A valid surrogate pair counts as one character.
            if (left >= 4) {
                auto lead = static_cast<unsigned char>(src[1]);
                auto trail = static_cast<unsigned char>(src[3]);
                if ((lead & 0xFC) == 0xD8 && (trail & 0xFC) == 0xDC)
                    return 4;
            }
            return std::min<size_t>(2, left);
        }
        if (inUnit == 0) {
            // UTF-8: skip a whole well-formed sequence if one starts here, else one byte.
            auto b = static_cast<unsigned char>(src[0]);
            size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (n > left)
                return 1;
            for (size_t i = 1; i < n; ++i) {
                if ((static_cast<unsigned char>(src[i]) & 0xC0) != 0x80)
                    return 1;
            }
            return n;
        }
        return 1;
    }

    iconv_t cd_;
};

Converter& From(const char* from, const char* to) {
    // Four directions are used; each thread keeps its own descriptors.
    thread_local Converter ansiToUtf16(kUtf16, kAnsi);
    thread_local Converter utf16ToAnsi(kAnsi, kUtf16);
    thread_local Converter utf16ToUtf8(kUtf8, kUtf16);
    thread_local Converter utf8ToUtf16(kUtf16, kUtf8);
    if (from == kAnsi)
        return ansiToUtf16;
    if (to == kAnsi)
        return utf16ToAnsi;
    if (to == kUtf8)
        return utf16ToUtf8;
    return utf8ToUtf16;
}

constexpr std::string_view kQuestionUtf16("?\0", 2);

}  // namespace

bool IsAscii(std::string_view text) {
    // Eight bytes at a time: any byte with its top bit set ends the ASCII run.
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & 0x8080808080808080u) != 0)
            return false;
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80)
            return false;
    }
    return true;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    return From(kAnsi, kUtf16).Convert<std::u16string>(ansi.data(), ansi.size(), 1, kQuestionUtf16);
}

AnsiString Utf16ToAnsi(std::u16string_view text) {
    return From(kUtf16, kAnsi)
        .Convert<std::string>(reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "?");
}

std::string Utf16ToUtf8(std::u16string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
        return std::string(text.begin(), text.end());
    return From(kUtf16, kUtf8)
        .Convert<std::string>(reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "?");
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    return From(kUtf8, kUtf16).Convert<std::u16string>(utf8.data(), utf8.size(), 0, kQuestionUtf16);
}

std::string AnsiToUtf8(std::string_view ansi) {
    if (IsAscii(ansi))
        return std::string(ansi);
    return Utf16ToUtf8(AnsiToUtf16(ansi));
}

AnsiString Utf8ToAnsi(std::string_view utf8) {
    return Utf16ToAnsi(Utf8ToUtf16(utf8));
}

AnsiString CutAnsi(std::string_view ansi, size_t maxBytes) {
    // In code page 936 a byte 0x81..0xFE opens a two-byte character; every other byte stands
    // alone.
    size_t end = 0;
    while (end < ansi.size()) {
        const auto byte = static_cast<unsigned char>(ansi[end]);
        const size_t width = byte >= 0x81 && byte <= 0xFE && end + 1 < ansi.size() ? 2 : 1;
        if (end + width > maxBytes)
            break;
        end += width;
    }
    return AnsiString(ansi.substr(0, end));
}

}  // namespace plat
