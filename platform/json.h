#pragma once
// JSON documents as the programs read and write them: parsing, typed reading of members,
// building objects and arrays with their members in the order given, and the two compact
// writers. Texts going in and out are UTF-8; callers convert ANSI texts with the codec.
//
// Reading rules (every getter, for every caller):
// - a text that does not parse gives no document; what follows the first complete value is
//   ignored; nesting deeper than kMaxJsonDepth does not parse (a hostile text cannot exhaust
//   the thread's stack); a number beyond the range of a double does not parse, one too small
//   for a double reads as 0; a \u escape of a lone surrogate reads as U+FFFD, so every string
//   read is UTF-8;
// - a member is read as one of four kinds; a missing member gives "", 0, 0.0 or false:
//   text:    a string gives its characters; any other value its JSON text: a number in its
//            shortest form with "." as the decimal point, true, false, null, an object or
//            array as compact JSON with characters outside ASCII not escaped;
//   integer: an integer as it is; a real rounded to the nearest, a half to the even one; a
//            string holding a whole number (leading blanks, a sign, decimal or hexadecimal
//            after "$" or "0x") that number, any other string 0; true 1, false 0; null,
//            object, array 0. A value beyond the 64-bit range saturates;
//   double:  a number; a string holding a decimal number ("." as the point) that number, any
//            other string 0; true 1, false 0; null, object, array 0;
//   Boolean: true and false as they are; a number when not 0; a string when not empty (the
//            string "false" is true); null false; an object or an array true.
// Numbers are read and written with "." whatever the process locale.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

inline constexpr int kMaxJsonDepth = 256;

// A read-only view of one value inside a JsonDocument. Valid while that document lives and
// is not changed; cheap to copy.
class JsonValue {
  public:
    bool IsNull() const;
    bool IsBool() const;
    bool IsNumber() const;
    bool IsString() const;
    bool IsObject() const;
    bool IsArray() const;

    // The member of that name (exact match, the first of duplicates); nothing when this is
    // not an object or has no such member.
    std::optional<JsonValue> Member(std::string_view name) const;
    // The elements of an array; Size() is 0 for any other value. At() throws std::out_of_range
    // for an index not below Size().
    size_t Size() const;
    JsonValue At(size_t index) const;

    // This value read as one of the four kinds.
    std::string AsText() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    bool AsBool() const;

    // A member read as one of the four kinds; missing (or this is not an object): "", 0, 0.0,
    // false.
    std::string GetText(std::string_view name) const;
    int64_t GetInt64(std::string_view name) const;
    double GetDouble(std::string_view name) const;
    bool GetBool(std::string_view name) const;

    // Compact escaped JSON, plain ASCII: no blanks or line breaks; the double quote, the
    // backslash, the slash, U+0008, U+0009, U+000A, U+000C and U+000D as \" \\ \/ \b \t \n
    // \f \r; every other character below U+0020 or above U+007F as \u and four lower-case
    // hexadecimal digits per UTF-16 code unit (a character outside the basic plane as two).
    std::string ToEscapedJson() const;
    // Compact JSON that escapes only what JSON requires (the double quote, the backslash,
    // control characters); everything else stands as UTF-8.
    std::string ToCompactJson() const;

  private:
    friend class JsonDocument;
    explicit JsonValue(const void* value) : value_(value) {}
    const void* value_;  // the library's value node
};

// An owned JSON document: parsed from text, or built as an object or array.
class JsonDocument {
  public:
    // The document of the first complete value in the text; nothing when it does not parse.
    static std::optional<JsonDocument> Parse(std::string_view utf8);
    static JsonDocument NewObject();
    static JsonDocument NewArray();

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    JsonValue Root() const;

    // Setters of an object document: a new name is appended after the members already there,
    // a name already present has its value replaced in its place. Strings are UTF-8; a nested
    // value is copied from the given document; a real that is not finite is written as null.
    // Calling them on an array throws std::logic_error.
    JsonDocument& SetText(std::string_view name, std::string_view utf8);
    JsonDocument& SetInt64(std::string_view name, int64_t value);
    JsonDocument& SetDouble(std::string_view name, double value);
    JsonDocument& SetBool(std::string_view name, bool value);
    JsonDocument& Set(std::string_view name, const JsonDocument& value);

    // Appenders of an array document, likewise; on an object they throw std::logic_error.
    JsonDocument& AppendText(std::string_view utf8);
    JsonDocument& AppendInt64(int64_t value);
    JsonDocument& AppendDouble(double value);
    JsonDocument& AppendBool(bool value);
    JsonDocument& Append(const JsonDocument& value);

    std::string ToEscapedJson() const { return Root().ToEscapedJson(); }
    std::string ToCompactJson() const { return Root().ToCompactJson(); }

  private:
    struct Impl;
    explicit JsonDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
