/*
 * Parses JSON text into a RapidJSON document, reads its values back with lenient conversions,
 * builds objects and arrays, and writes values out as compact or ASCII-only JSON. Parse first
 * rewrites escapes of lone surrogates, then runs the RapidJSON reader inside Document::Populate
 * with DocumentHandler. DocumentHandler reads every number from its text and stops the parse past
 * kMaxJsonDepth. A JsonValue holds a pointer to a node inside a JsonDocument's tree and reads it
 * in place. The builders replace or add members and elements, deep-copying other documents into
 * this document's allocator.
 */
#include "platform/json.h"

// RapidJSON 1.1's member iterators declare their comparisons in a form that C++20 rules find
// ambiguous; clang says so, although the one meant is the best match.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wambiguous-reversed-operator"
#endif

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/ansi_codec.h"
#include "platform/number_text.h"

namespace plat {

namespace rj = rapidjson;

// The document's allocator owns every node and string parsed or built into it, so JsonValues taken
// from it point into this object.
struct JsonDocument::Impl {
    rj::Document doc;
};

namespace {

// The opaque pointer a JsonValue keeps must point at an rj::Value; this turns it back into one.
const rj::Value& Node(const void* value) {
    return *static_cast<const rj::Value*>(value);
}

// Whether a number text that no double can hold is too large rather than too small: the
// place of its first significant digit (1 for the units, 0 for the tenths, -1 for the
// hundredths...) plus its exponent is above zero. The exponent is read saturating.
bool IsBeyondTheLargestDouble(std::string_view number) {
    // A leading minus is skipped; its sign does not matter for the magnitude test.
    size_t i = number.starts_with('-') ? 1 : 0;
    int64_t place = 0;
    bool significant = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        significant = significant || number[i] != '0';
        // Counts the integer digits from the first nonzero one on, so "00120" gives place 3.
        place += significant ? 1 : 0;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            significant = significant || number[i] != '0';
            // Only zeros before the first significant digit lower the place: "0.005" ends at -2,
            // and a later nonzero digit stops the count.
            place -= significant ? 0 : 1;
        }
    }
    int64_t exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+'))
            ++i;
        // Saturating at 1e9 keeps exponent * 10 from overflowing int64 even for an exponent
        // thousands of digits long.
        for (; i < number.size(); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
        exponent = negative ? -exponent : exponent;
    }
    // "1e400": place 1, exponent 400, sum 401, too large. "0.001e-400": place -2, exponent -400,
    // sum -402, too small.
    return place + exponent > 0;
}

// Passes the parser's events on to the document while counting the nesting, and stops the
// parse once it goes deeper than the limit. Numbers come as their text, which the parser has
// checked against JSON's grammar, and are read here exactly (the parser's own conversion
// misreads and overruns on long or extreme numbers): an integer that fits 64 bits stays an
// integer, any other number becomes the nearest double, one too small for a double becomes
// zero, and one too large for it stops the parse.
class DocumentHandler {
  public:
    explicit DocumentHandler(rj::Document& doc) : doc_(doc) {}

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    // The text has already passed JSON's grammar check, so it is an optional minus, digits, and
    // optionally a fraction and an exponent.
    bool RawNumber(const char* s, rj::SizeType n, bool /*copy*/) {
        const std::string_view text(s, n);
        const char* end = s + n;
        // Without a fraction or exponent the integer readers are tried first.
        // "-9223372036854775809" or "18446744073709551616" is out of their range and falls through
        // to the double path below.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            int64_t negative = 0;
            uint64_t positive = 0;
            if (text.starts_with('-') && std::from_chars(s, end, negative).ec == std::errc())
                return doc_.Int64(negative);
            if (!text.starts_with('-') && std::from_chars(s, end, positive).ec == std::errc())
                return doc_.Uint64(positive);
        }
        double d = 0;
        // Reads the whole text as a double, so "0.1" becomes the nearest double to one tenth.
        const auto [ptr, ec] = std::from_chars(s, end, d);
        // Too large stops the parse. Too small keeps its sign: "1e-400" becomes 0.0 and "-1e-400"
        // becomes -0.0.
        if (ec == std::errc::result_out_of_range) {
            if (IsBeyondTheLargestDouble(text))
                return false;
            d = text.starts_with('-') ? -0.0 : 0.0;
        } else if (ec != std::errc() || ptr != end) {
            return false;
        }
        return doc_.Double(d);
    }
    bool String(const char* s, rj::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rj::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    // The depth is raised before the check, so the container that would exceed kMaxJsonDepth fails
    // and the reader stops with an error.
    bool StartObject() { return Enter() && doc_.StartObject(); }
    bool EndObject(rj::SizeType members) {
        // Paired with Enter; after a failed Enter no End call follows, because the parse has
        // already stopped.
        --depth_;
        return doc_.EndObject(members);
    }
    bool StartArray() { return Enter() && doc_.StartArray(); }
    bool EndArray(rj::SizeType elements) {
        --depth_;
        return doc_.EndArray(elements);
    }
    // Never called: every number arrives as its text.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

  private:
    // Counts open objects and arrays together, so arrays inside objects add to the same depth.
    bool Enter() { return ++depth_ <= kMaxJsonDepth; }

    rj::Document& doc_;
    int depth_ = 0;
};

// The \u escape at text[i], if there is one.
std::optional<char16_t> EscapedUnit(std::string_view text, size_t i) {
    // An escape needs six characters: the backslash, 'u' and four hex digits.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    const auto [ptr, ec] = std::from_chars(&text[i + 2], &text[i + 6], unit, 16);
    if (ec != std::errc() || ptr != &text[i + 6])
        return std::nullopt;
    return static_cast<char16_t>(unit);
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The text with every \u escape of a surrogate that is not half of a pair turned into \ufffd,
// so that a string holding one still reads (as U+FFFD) and always decodes to UTF-8; the text
// is copied into `copy` only when it holds such an escape. Outside strings a backslash does
// not parse anyway, so the escapes are found without tracking where strings begin.
std::string_view WithLoneSurrogatesReplaced(std::string_view text, std::string& copy) {
    // A backslash in the last position has no character after it, so the loop stops one short.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        const std::optional<char16_t> unit = EscapedUnit(text, i);
        if (!unit) {
            // For an escaped backslash followed by "ud800", this skip stops the second backslash
            // and "ud800" from being read as an escape.
            ++i;  // a two-character escape: its second character starts nothing
            continue;
        }
        size_t next = i + 6;
        // A low surrogate reached here had no high surrogate right before it, because a full pair
        // is skipped as a whole.
        bool lone = IsLowSurrogate(*unit);
        if (IsHighSurrogate(*unit)) {
            const std::optional<char16_t> low = EscapedUnit(text, next);
            // A high surrogate counts as paired only when an escape of a low surrogate follows it
            // directly.
            lone = !low || !IsLowSurrogate(*low);
            next += lone ? 0 : 6;
        }
        if (lone) {
            // The copy is made on the first lone surrogate only. It has the same length as the
            // text, so offsets into the text also hold for the copy.
            if (copy.empty())
                copy.assign(text);
            copy.replace(i + 2, 4, "fffd");
        }
        // Set one short because the loop's ++i follows.
        i = next - 1;
    }
    // The view may point into `copy`, which the caller must keep alive while parsing.
    return copy.empty() ? text : std::string_view(copy);
}

int64_t RoundHalfToEvenSaturated(double x) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(x))
        return 0;
    if (x >= kTwoTo63)
        return std::numeric_limits<int64_t>::max();
    // -2^63 itself fits int64, so only values below it saturate.
    if (x < -kTwoTo63)
        return std::numeric_limits<int64_t>::min();
    double whole = std::floor(x);
    // floor is exact for doubles, and so is the subtraction of two nearby doubles.
    const double fraction = x - whole;  // exact
    // 2.5 gives 2 and 3.5 gives 4. For -2.5, the floor is -3 with fraction 0.5, -3 is odd, and the
    // result is -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // whole lies in [-2^63, 2^63) here, so the cast is in range.
    return static_cast<int64_t>(whole);
}

// Integers in decimal digits, reals in their shortest round-trip form; both with "." whatever
// the locale. A real that is not finite (only a builder can make one) has no JSON form: null.
void AppendNumber(const rj::Value& v, std::string& out) {
    // 40 chars fit any int64, any uint64 and the shortest form of any double.
    char buffer[40];
    std::to_chars_result r{};
    // Signed is checked first, so a value that fits both prints as int64; the uint64 branch takes
    // only values above the int64 maximum.
    if (v.IsInt64()) {
        r = std::to_chars(buffer, buffer + sizeof buffer, v.GetInt64());
    } else if (v.IsUint64()) {
        r = std::to_chars(buffer, buffer + sizeof buffer, v.GetUint64());
    } else if (std::isfinite(v.GetDouble())) {
        // to_chars without a format writes the shortest text that reads back to the same double,
        // always with ".".
        r = std::to_chars(buffer, buffer + sizeof buffer, v.GetDouble());
    } else {
        out += "null";
        return;
    }
    out.append(buffer, r.ptr);
}

// The two-character escape of a character, or 0 when it has none.
char ShortEscape(char16_t c) {
    // '/' is not listed; only AsciiOnly escapes it, in AppendString.
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        default:
            return 0;
    }
}

void AppendUnicodeEscape(char16_t unit, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
}

enum class Escaping { AsciiOnly, Minimal };

void AppendString(std::string_view utf8, Escaping escaping, std::string& out) {
    out += '"';
    if (escaping == Escaping::AsciiOnly) {
        for (char16_t unit : Utf8ToUtf16(utf8)) {
            if (char e = ShortEscape(unit); e != 0) {
                out += '\\';
                out += e;
            } else if (unit == '/') {
                out += "\\/";
            } else if (unit < 0x20 || unit > 0x7F) {
                AppendUnicodeEscape(unit, out);
            } else {
                out += static_cast<char>(unit);
            }
        }
    } else {
        for (char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            // Bytes of 0x80 and above match no case in ShortEscape and are copied through.
            if (char e = ShortEscape(byte); e != 0) {
                out += '\\';
                out += e;
            } else if (byte < 0x20) {
                AppendUnicodeEscape(byte, out);
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string_view StringOf(const rj::Value& v) {
    return {v.GetString(), v.GetStringLength()};
}

// Recursion is bounded: parsed documents are at most kMaxJsonDepth deep, and built ones only
// as deep as their builder's code nests them.
void AppendValue(const rj::Value& v, Escaping escaping, std::string& out) {
    // Members are written in the document's order; a name that occurs twice in a parsed document
    // is written twice.
    switch (v.GetType()) {
        case rj::kNullType:
            out += "null";
            break;
        case rj::kFalseType:
            out += "false";
            break;
        case rj::kTrueType:
            out += "true";
            break;
        case rj::kNumberType:
            AppendNumber(v, out);
            break;
        case rj::kStringType:
            AppendString(StringOf(v), escaping, out);
            break;
        case rj::kObjectType: {
            out += '{';
            bool first = true;
            for (const auto& m : v.GetObject()) {
                if (!first)
                    out += ',';
                first = false;
                AppendString(StringOf(m.name), escaping, out);
                out += ':';
                AppendValue(m.value, escaping, out);
            }
            out += '}';
            break;
        }
        case rj::kArrayType: {
            out += '[';
            bool first = true;
            for (const auto& e : v.GetArray()) {
                if (!first)
                    out += ',';
                first = false;
                AppendValue(e, escaping, out);
            }
            out += ']';
            break;
        }
    }
}

}  // namespace

// ---- JsonValue ----

bool JsonValue::IsNull() const {
    // Each test reads the node in place; no conversion happens here.
    return Node(value_).IsNull();
}
bool JsonValue::IsBool() const {
    return Node(value_).IsBool();
}
bool JsonValue::IsNumber() const {
    return Node(value_).IsNumber();
}
bool JsonValue::IsString() const {
    return Node(value_).IsString();
}
bool JsonValue::IsObject() const {
    return Node(value_).IsObject();
}
bool JsonValue::IsArray() const {
    return Node(value_).IsArray();
}

// A linear scan comparing bytes exactly. It returns the first member with the name, and nullopt
// for a value that is not an object.
std::optional<JsonValue> JsonValue::Member(std::string_view name) const {
    const rj::Value& v = Node(value_);
    if (!v.IsObject())
        return std::nullopt;
    for (const auto& m : v.GetObject()) {
        if (StringOf(m.name) == name)
            return JsonValue(&m.value);
    }
    return std::nullopt;
}

size_t JsonValue::Size() const {
    const rj::Value& v = Node(value_);
    // A non-array has size 0, so At throws for any index on it.
    return v.IsArray() ? v.Size() : 0;
}

JsonValue JsonValue::At(size_t index) const {
    if (index >= Size())
        throw std::out_of_range("JSON array index out of range");
    // index < Size(), which is a SizeType, so the narrowing cast cannot lose bits.
    return JsonValue(&Node(value_)[static_cast<rj::SizeType>(index)]);
}

// Strings come without quotes, numbers as AppendNumber writes them, objects and arrays as compact
// JSON.
std::string JsonValue::AsText() const {
    const rj::Value& v = Node(value_);
    switch (v.GetType()) {
        case rj::kStringType:
            return std::string(StringOf(v));
        case rj::kNumberType: {
            std::string text;
            AppendNumber(v, text);
            return text;
        }
        case rj::kNullType:
            return "null";
        case rj::kFalseType:
            return "false";
        case rj::kTrueType:
            return "true";
        default:
            return ToCompactJson();
    }
}

// 2.5 gives 2; 1e30 and any uint64 above the int64 maximum give the int64 maximum; true gives 1.
// Null, false, objects and arrays give 0, and so does a string that ParseWholeNumber rejects.
int64_t JsonValue::AsInt64() const {
    const rj::Value& v = Node(value_);
    if (v.IsString())
        return ParseWholeNumber(StringOf(v)).value_or(0);
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsUint64())
        return std::numeric_limits<int64_t>::max();
    if (v.IsDouble())
        return RoundHalfToEvenSaturated(v.GetDouble());
    return v.IsTrue() ? 1 : 0;
}

double JsonValue::AsDouble() const {
    const rj::Value& v = Node(value_);
    if (v.IsNumber())
        return v.GetDouble();
    if (v.IsString())
        return ParseDecimalNumber(StringOf(v)).value_or(0.0);
    return v.IsTrue() ? 1.0 : 0.0;
}

bool JsonValue::AsBool() const {
    const rj::Value& v = Node(value_);
    switch (v.GetType()) {
        case rj::kNullType:
        case rj::kFalseType:
            return false;
        case rj::kNumberType:
            // -0.0 compares equal to 0.0, so it is false.
            return v.GetDouble() != 0.0;
        case rj::kStringType:
            // Any non-empty string is true, "false" and "0" included.
            return v.GetStringLength() > 0;
        default:
            // Objects and arrays are true, even when empty.
            return true;
    }
}

std::string JsonValue::GetText(std::string_view name) const {
    // A missing member gives "", while a member holding null gives "null".
    auto m = Member(name);
    return m ? m->AsText() : std::string();
}

int64_t JsonValue::GetInt64(std::string_view name) const {
    auto m = Member(name);
    return m ? m->AsInt64() : 0;
}

double JsonValue::GetDouble(std::string_view name) const {
    auto m = Member(name);
    return m ? m->AsDouble() : 0.0;
}

bool JsonValue::GetBool(std::string_view name) const {
    auto m = Member(name);
    return m ? m->AsBool() : false;
}

// Output is pure ASCII: everything above 0x7F and "/" is written as an escape.
std::string JsonValue::ToEscapedJson() const {
    std::string out;
    AppendValue(Node(value_), Escaping::AsciiOnly, out);
    return out;
}

std::string JsonValue::ToCompactJson() const {
    std::string out;
    AppendValue(Node(value_), Escaping::Minimal, out);
    return out;
}

// ---- JsonDocument ----

JsonDocument::JsonDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

std::optional<JsonDocument> JsonDocument::Parse(std::string_view utf8) {
    // Iterative parsing uses no recursion on the stack. Parsing stops after the first complete
    // value, so text after it is not read. Numbers reach RawNumber as text, and invalid UTF-8
    // fails the parse.
    constexpr unsigned kFlags = rj::kParseIterativeFlag | rj::kParseStopWhenDoneFlag |
                                rj::kParseNumbersAsStringsFlag | rj::kParseValidateEncodingFlag;
    auto impl = std::make_unique<Impl>();
    std::string copy;
    // Lone surrogate escapes become U+FFFD before the reader sees them; `copy` must outlive the
    // parse.
    const std::string_view text = WithLoneSurrogatesReplaced(utf8, copy);
    rj::MemoryStream bytes(text.data(), text.size());
    rj::EncodedInputStream<rj::UTF8<>, rj::MemoryStream> input(bytes);
    bool parsed = false;
    // Populate calls this with the document as the event target. `parsed` carries the outcome out,
    // and the result decides whether Populate keeps the built tree.
    auto generator = [&](rj::Document& doc) {
        DocumentHandler handler(doc);
        rj::Reader reader;
        parsed = !reader.Parse<kFlags>(input, handler).IsError();
        return parsed;
    };
    impl->doc.Populate(generator);
    if (!parsed)
        return std::nullopt;
    return JsonDocument(std::move(impl));
}

JsonDocument JsonDocument::NewObject() {
    auto impl = std::make_unique<Impl>();
    impl->doc.SetObject();
    return JsonDocument(std::move(impl));
}

JsonDocument JsonDocument::NewArray() {
    auto impl = std::make_unique<Impl>();
    impl->doc.SetArray();
    return JsonDocument(std::move(impl));
}

JsonValue JsonDocument::Root() const {
    // The JsonValue points at the document itself, so it reads this document's tree in place.
    return JsonValue(static_cast<const rj::Value*>(&impl_->doc));
}

namespace {

// The bytes are copied into the allocator, so the caller's text need not outlive the document.
rj::Value MakeString(std::string_view utf8, rj::Document::AllocatorType& allocator) {
    return rj::Value(utf8.data(), static_cast<rj::SizeType>(utf8.size()), allocator);
}

// The first member with the name is replaced. Otherwise the member is added at the end, so members
// keep the order in which they were first set.
void SetMember(rj::Document& doc, std::string_view name, rj::Value value) {
    if (!doc.IsObject())
        throw std::logic_error("JSON member set on a value that is not an object");
    for (auto& m : doc.GetObject()) {
        if (StringOf(m.name) == name) {
            m.value = value;  // moves
            return;
        }
    }
    // The name is copied into the document's allocator as well.
    doc.AddMember(MakeString(name, doc.GetAllocator()), value, doc.GetAllocator());
}

void AppendElement(rj::Document& doc, rj::Value value) {
    if (!doc.IsArray())
        throw std::logic_error("JSON element appended to a value that is not an array");
    doc.PushBack(value, doc.GetAllocator());
}

}  // namespace

// Each builder returns *this, so calls chain: NewObject().SetText("a", "x").SetInt64("n", 1).
JsonDocument& JsonDocument::SetText(std::string_view name, std::string_view utf8) {
    SetMember(impl_->doc, name, MakeString(utf8, impl_->doc.GetAllocator()));
    return *this;
}

JsonDocument& JsonDocument::SetInt64(std::string_view name, int64_t value) {
    SetMember(impl_->doc, name, rj::Value(value));
    return *this;
}

// A NaN or infinity can be stored here, and the writers print it as null.
JsonDocument& JsonDocument::SetDouble(std::string_view name, double value) {
    SetMember(impl_->doc, name, rj::Value(value));
    return *this;
}

JsonDocument& JsonDocument::SetBool(std::string_view name, bool value) {
    SetMember(impl_->doc, name, rj::Value(value));
    return *this;
}

JsonDocument& JsonDocument::Set(std::string_view name, const JsonDocument& value) {
    // The copy is deep and lands in this document's allocator, so `value` may be destroyed
    // afterwards.
    SetMember(impl_->doc, name, rj::Value(value.impl_->doc, impl_->doc.GetAllocator()));
    return *this;
}

JsonDocument& JsonDocument::AppendText(std::string_view utf8) {
    AppendElement(impl_->doc, MakeString(utf8, impl_->doc.GetAllocator()));
    return *this;
}

JsonDocument& JsonDocument::AppendInt64(int64_t value) {
    AppendElement(impl_->doc, rj::Value(value));
    return *this;
}

JsonDocument& JsonDocument::AppendDouble(double value) {
    AppendElement(impl_->doc, rj::Value(value));
    return *this;
}

JsonDocument& JsonDocument::AppendBool(bool value) {
    AppendElement(impl_->doc, rj::Value(value));
    return *this;
}

JsonDocument& JsonDocument::Append(const JsonDocument& value) {
    // Deep-copied as in Set; appending to a document that is not an array throws logic_error.
    AppendElement(impl_->doc, rj::Value(value.impl_->doc, impl_->doc.GetAllocator()));
    return *this;
}

}  // namespace plat
