/*
 * Unit tests for plat::JsonDocument and JsonValue. They cover parsing, the lenient typed getters
 * that convert any kind of member, the escaped and compact writers, the builders, and the nesting
 * limit. Most tables wrap each value as {"v":...} through WithMember and read member v back, so
 * each row checks one conversion. The last test switches LC_NUMERIC for the whole process through
 * CommaLocale, to check that numbers never depend on the locale.
 */
#include "platform/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace {

using plat::JsonDocument;
using plat::JsonValue;

// These are the saturation bounds that GetInt64 gives for out-of-range numbers and strings.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The document {"v":<valueText>}, which must parse.
JsonDocument WithMember(const std::string& valueText) {
    // A throw is used rather than ASSERT because gtest's fatal assertions only work in void
    // functions. The exception still fails the test and shows the text.
    auto doc = JsonDocument::Parse("{\"v\":" + valueText + "}");
    if (!doc)
        throw std::runtime_error("test document does not parse: " + valueText);
    return std::move(*doc);
}

// Strings come back unescaped, while other values come back as compact JSON. For example, 3.0 is
// written as 3, 1e300 as 1e+300, and the spaces inside the object are dropped.
TEST(Json, TextGetterGivesStringsAndTheJsonTextOfOtherValues) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {R"("abc")", "abc"},
        {R"("中文")", "中文"},
        {R"("a\"b\u0041\/")", "a\"bA/"},
        {"42", "42"},
        {"-7", "-7"},
        {"2.5", "2.5"},
        {"3.0", "3"},
        {"0.1", "0.1"},
        {"1e300", "1e+300"},
        {"18446744073709551615", "18446744073709551615"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {R"({ "a" : "中", "b" : [ 1, "x\n/" ] })", R"({"a":"中","b":[1,"x\n/"]})"},
        {"[]", "[]"},
        {"{}", "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithMember(c.value).Root().GetText("v"), c.text) << c.value;
}

// Integers beyond the range saturate, and reals round half to even, so 2.5 gives 2 and 3.5 gives
// 4, while 2.5000001 gives 3. A string counts only when it is wholly a number: leading whitespace
// and one sign are allowed, in decimal or in hex after $ or 0x. Anything else, including a
// trailing space, a fraction or an exponent, gives 0.
TEST(Json, IntegerGetterConversions) {
    const struct {
        const char* value;
        int64_t expected;
    } cases[] = {
        {"42", 42},
        {"-9223372036854775808", kMin},
        {"9223372036854775807", kMax},
        {"18446744073709551615", kMax},  // beyond the range: saturates
        // Reals round to the nearest, a half to the even one.
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {"-3.5", -4},
        {"2.4999", 2},
        {"2.5000001", 3},
        {"-0.4", 0},
        {"1e30", kMax},
        {"-1e30", kMin},
        {"9.2233720368547758e18", kMax},
        // Strings holding a whole number.
        {R"("12")", 12},
        {R"("  -12")", -12},
        {"\"\\t+7\"", 7},
        {R"("$1F")", 31},
        {R"("0x1f")", 31},
        {R"("0X10")", 16},
        {R"("-$10")", -16},
        {R"("$FFFFFFFFFFFFFFFFFF")", kMax},
        {R"("-0x8000000000000000")", kMin},
        {R"("99999999999999999999")", kMax},
        // Any other string.
        {R"("12 ")", 0},
        {R"("1.5")", 0},
        {R"("abc")", 0},
        {R"("")", 0},
        {R"("$")", 0},
        {R"("0x")", 0},
        {R"("--1")", 0},
        {R"("1e3")", 0},
        {R"("$1G")", 0},
        {"true", 1},
        {"false", 0},
        {"null", 0},
        {"{}", 0},
        {"[1]", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithMember(c.value).Root().GetInt64("v"), c.expected) << c.value;
}

// Strings parse as decimal with optional leading space, sign and exponent. A decimal comma, hex,
// inf, nan or overflow such as 1e999 all give 0.
TEST(Json, DoubleGetterConversions) {
    const struct {
        const char* value;
        double expected;
    } cases[] = {
        {"2.5", 2.5},
        {"7", 7.0},
        {"-9223372036854775808", -9223372036854775808.0},
        {R"("12.50")", 12.5},
        {R"(" -1.5")", -1.5},
        {R"("+.5")", 0.5},
        {R"("1e3")", 1000.0},
        {R"("12")", 12.0},
        {R"("1,5")", 0.0},
        {R"("abc")", 0.0},
        {R"("inf")", 0.0},
        {R"("nan")", 0.0},
        {R"("0x10")", 0.0},
        {R"("1e999")", 0.0},
        {R"("")", 0.0},
        {"true", 1.0},
        {"false", 0.0},
        {"null", 0.0},
        {"{}", 0.0},
        {"[2]", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithMember(c.value).Root().GetDouble("v"), c.expected) << c.value;
}

// A number is true when it is nonzero, so -0.0 is false. Any nonempty string is true, even "false"
// or "0". An object or array is true even when empty, and null is false.
TEST(Json, BooleanGetterConversions) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {"true", true},   {"false", false},
        {"0", false},     {"0.0", false},
        {"-0.0", false},  {"-1", true},
        {"0.5", true},    {R"("false")", true},
        {R"("0")", true}, {R"("")", false},
        {"null", false},  {"{}", true},
        {"[]", true},     {"18446744073709551615", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithMember(c.value).Root().GetBool("v"), c.expected) << c.value;
}

// Whether the root is not an object or simply lacks v, every getter gives its default and Member
// gives nothing.
TEST(Json, MissingMembersAndNonObjectsGiveTheDefaults) {
    for (const char* text : {"{}", "[1,2]", "\"text\"", "5", "null"}) {
        auto doc = JsonDocument::Parse(text);
        ASSERT_TRUE(doc) << text;
        const JsonValue root = doc->Root();
        EXPECT_EQ(root.GetText("v"), "") << text;
        EXPECT_EQ(root.GetInt64("v"), 0) << text;
        EXPECT_EQ(root.GetDouble("v"), 0.0) << text;
        EXPECT_FALSE(root.GetBool("v")) << text;
        EXPECT_FALSE(root.Member("v")) << text;
    }
    // Names match exactly, case included.
    EXPECT_EQ(WithMember("1").Root().GetInt64("V"), 0);
}

// Parsing stops after the first complete value, and whatever follows it, even a second object or a
// stray bracket, is ignored.
TEST(Json, WhatFollowsTheFirstValueIsIgnored) {
    for (const char* text : {R"({"v":1} trailing words)", R"({"v":1}{"v":2})", R"( {"v":1}])",
                             "\xEF\xBB\xBF{\"v\":1}"}) {
        auto doc = JsonDocument::Parse(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_EQ(doc->Root().GetInt64("v"), 1) << text;
    }
}

// Empty or blank text, an unclosed object, single quotes, a trailing comma and a missing colon are
// refused, as are NaN and a lone minus, which are not JSON numbers.
TEST(Json, TextThatDoesNotParseGivesNoDocument) {
    for (const char* text : {"", "   ", "{", R"({"a":})", "abc", "{'a':1}", "[1,]", R"({"a" 1})",
                             "\"\xC3(\"", "NaN", "-"}) {
        EXPECT_FALSE(JsonDocument::Parse(text)) << text;
    }
}

// Numbers are read exactly, whatever their spelling; one beyond the range of a double does not
// parse, one too small for it reads as zero.
TEST(Json, NumbersReadExactlyWhateverTheirSpelling) {
    // Sixty ones before e308 overflow a double however the digits are scaled. Among the rows,
    // 0.(400 zeros)1e400 is 1e-401 times 1e400, which gives 0.1. The value 9007199254740993.000…1
    // lies just above the halfway point between two doubles, so it rounds up to 9007199254740994.
    const std::string sixtyOnes(60, '1');
    const struct {
        std::string number;
        std::optional<double> expected;  // nothing: the text does not parse
    } cases[] = {
        {"128.74836467836484838364836483643636483648e-336", 0.0},
        {"-4.9e-400", 0.0},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"0.1", 0.1},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0." + std::string(400, '0') + "1e400", 0.1},
        {"9007199254740993.0000000000000000001", 9007199254740994.0},
        {"2e308", std::nullopt},
        {"581e308", std::nullopt},
        {sixtyOnes + "e308", std::nullopt},
        {"1e309", std::nullopt},
        {"-1.8e308", std::nullopt},
    };
    // Each number is parsed as an array element so that the number itself is the whole value read.
    for (const auto& c : cases) {
        auto doc = JsonDocument::Parse("[" + c.number + "]");
        ASSERT_EQ(doc.has_value(), c.expected.has_value()) << c.number;
        if (doc) {
            EXPECT_EQ(doc->Root().At(0).AsDouble(), *c.expected) << c.number;
        }
    }
    // Every spelling of zero is zero.
    for (const char* mantissa : {"0", "-0", "0.0", "-0.000", "0.00000000000000000000000000000"}) {
        // Each mantissa is tried with each exponent. A zero mantissa stays zero even with E+308,
        // unlike 2e308, and an exponent too large for any integer must not make the parse fail.
        for (const char* exponent : {"", "e0", "e77", "E+308", "e-336", "e-99999999999999999999"}) {
            const std::string zero = std::string(mantissa) + exponent;
            auto doc = JsonDocument::Parse("[" + zero + "]");
            ASSERT_TRUE(doc) << zero;
            EXPECT_EQ(doc->Root().At(0).AsDouble(), 0.0) << zero;
            EXPECT_FALSE(doc->Root().At(0).AsBool()) << zero;
        }
    }
}

// A lone surrogate escape reads as U+FFFD, so that the document is still shown and what the
// writers make of it parses again.
TEST(Json, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"(["\udc00"])", "\xEF\xBF\xBD"},
        {R"(["\ud800"])", "\xEF\xBF\xBD"},
        {R"(["a\ud800b\udfffc"])",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c"},
        {R"(["\udc00\ud800"])", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"(["\ud800\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"(["\\ud800"])", "\\ud800"},
        {R"({"\udc00":1})", "{\"\xEF\xBF\xBD\":1}"},
    };
    for (const auto& c : cases) {
        auto doc = JsonDocument::Parse(c.json);
        ASSERT_TRUE(doc) << c.json;
        // The object case reads the root itself, so its AsText is the compact JSON of the whole
        // object with the replaced key.
        const JsonValue value = doc->Root().IsArray() ? doc->Root().At(0) : doc->Root();
        EXPECT_EQ(value.AsText(), c.text) << c.json;
        // Both writers' output must parse again, which shows that neither writes the lone
        // surrogate back out.
        EXPECT_TRUE(JsonDocument::Parse(doc->ToCompactJson())) << c.json;
        EXPECT_TRUE(JsonDocument::Parse(doc->ToEscapedJson())) << c.json;
    }
}

TEST(Json, NestingDeeperThanTheLimitDoesNotParse) {
    auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']');
    };
    // Exactly kMaxJsonDepth levels parse, and one more is refused.
    EXPECT_TRUE(JsonDocument::Parse(nested(plat::kMaxJsonDepth)));
    EXPECT_FALSE(JsonDocument::Parse(nested(plat::kMaxJsonDepth + 1)));
    // A hostile text far deeper than any stack could recurse: refused, no crash.
    EXPECT_FALSE(JsonDocument::Parse(nested(1'000'000)));
    std::string objects;
    // The loop runs kMaxJsonDepth + 1 times, so the object form also exceeds the limit by exactly
    // one.
    for (int i = 0; i <= plat::kMaxJsonDepth; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(JsonDocument::Parse(objects + "1" + std::string(plat::kMaxJsonDepth + 1, '}')));
}

TEST(Json, NestedObjectsAndArraysAreReadable) {
    auto doc = JsonDocument::Parse(
        R"({"Cmd":1,"Msg":{"paytype":"2","je":"12.50"},
            "goods_list":[{"goods_name":"水","sellNum":2},5]})");
    ASSERT_TRUE(doc);
    const JsonValue root = doc->Root();
    auto msg = root.Member("Msg");
    ASSERT_TRUE(msg && msg->IsObject());
    // The string "2" reads as the integer 2, while je keeps its text "12.50".
    EXPECT_EQ(msg->GetInt64("paytype"), 2);
    EXPECT_EQ(msg->GetText("je"), "12.50");
    auto goods = root.Member("goods_list");
    ASSERT_TRUE(goods && goods->IsArray());
    ASSERT_EQ(goods->Size(), 2u);
    EXPECT_EQ(goods->At(0).GetText("goods_name"), "水");
    EXPECT_EQ(goods->At(0).GetInt64("sellNum"), 2);
    EXPECT_EQ(goods->At(1).GetInt64("sellNum"), 0);  // an element that is no object
    EXPECT_EQ(goods->At(1).AsInt64(), 5);
    // At past the last element throws std::out_of_range rather than giving a default value.
    EXPECT_THROW(goods->At(2), std::out_of_range);
    // Size counts array elements only, so an object with two members reports 0.
    EXPECT_EQ(msg->Size(), 0u);
}

TEST(Json, EscapedWriterRules) {
    const struct {
        const char* utf8;
        const char* json;
    } cases[] = {
        {"plain text 09", R"("plain text 09")"},
        {"\"\\/", R"("\"\\\/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x7f~ ", "\"\x7f~ \""},
        {"é", R"("\u00e9")"},
        {"中", R"("\u4e2d")"},
        {"€", R"("\u20ac")"},
        {"😀", R"("\ud83d\ude00")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        auto array = JsonDocument::NewArray();
        array.AppendText(c.utf8);
        EXPECT_EQ(array.ToEscapedJson(), std::string("[") + c.json + "]") << c.utf8;
    }
    auto withZero = JsonDocument::NewArray();
    withZero.AppendText(std::string_view("a\0b", 3));
    EXPECT_EQ(withZero.ToEscapedJson(), R"(["a\u0000b"])");
}

TEST(Json, FileChoiceAndPrinterListTexts) {
    auto file = JsonDocument::NewObject();
    // The setters return the builder, so calls chain. 5'000'000'000 is beyond 32 bits and must
    // still be written in full.
    file.SetText("filename", "C:\\Temp\\中/a.txt").SetInt64("size", 5'000'000'000);
    EXPECT_EQ(file.ToEscapedJson(), R"({"filename":"C:\\Temp\\\u4e2d\/a.txt","size":5000000000})");

    auto printers = JsonDocument::NewArray();
    for (const char* name : {"\\\\server\\打印机", "PDF"}) {
        auto printer = JsonDocument::NewObject();
        printer.SetText("name", name);
        printers.Append(printer);
    }
    EXPECT_EQ(printers.ToEscapedJson(),
              R"([{"name":"\\\\server\\\u6253\u5370\u673a"},{"name":"PDF"}])");
    EXPECT_EQ(JsonDocument::NewArray().ToEscapedJson(), "[]");
    EXPECT_EQ(JsonDocument::NewObject().ToEscapedJson(), "{}");
}

TEST(Json, CompactWriterLeavesCharactersUnescaped) {
    auto reply = JsonDocument::NewObject();
    // The compact writer leaves non-ASCII text and / unescaped, but it still escapes the quote,
    // the backslash, the newline and control characters.
    reply.SetInt64("Result", -1).SetText("aInfo", "没有此命令");
    EXPECT_EQ(reply.ToCompactJson(), R"({"Result":-1,"aInfo":"没有此命令"})");
    auto odd = JsonDocument::NewObject();
    odd.SetText("s", "a/\"\\\n\x01");
    EXPECT_EQ(odd.ToCompactJson(), R"({"s":"a/\"\\\n\u0001"})");
}

TEST(Json, MemberOrderIsKeptAndSettersReplaceInPlace) {
    auto parsed = JsonDocument::Parse(R"({"b":1,"a":[true,null],"c":2.5})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ToCompactJson(), R"({"b":1,"a":[true,null],"c":2.5})");

    auto built = JsonDocument::NewObject();
    // Setting wbacc again replaces its value in place, so it stays first with 7 instead of moving
    // to the end.
    built.SetInt64("wbacc", 1).SetBool("ok", false).SetDouble("sum", 0.1).SetInt64("wbacc", 7);
    auto inner = JsonDocument::NewArray();
    inner.AppendInt64(-3).AppendDouble(2.0).AppendBool(true).AppendText("x");
    built.Set("list", inner);
    // AppendDouble(2.0) is written as 2, in the same way that GetText writes 3.0 as 3.
    EXPECT_EQ(built.ToEscapedJson(), R"({"wbacc":7,"ok":false,"sum":0.1,"list":[-3,2,true,"x"]})");
    // A built document reads by the same rules.
    EXPECT_EQ(built.Root().GetText("list"), R"([-3,2,true,"x"])");
    EXPECT_EQ(built.Root().GetInt64("wbacc"), 7);
}

TEST(Json, BuildersRefuseTheWrongKindOfDocument) {
    auto object = JsonDocument::NewObject();
    auto array = JsonDocument::NewArray();
    // Each builder checks the kind of its document, so Append on an object or Set on an array
    // throws std::logic_error.
    EXPECT_THROW(object.AppendInt64(1), std::logic_error);
    EXPECT_THROW(array.SetInt64("a", 1), std::logic_error);
}

// Switches LC_NUMERIC to a locale whose decimal point is a comma for the life of the object.
class CommaLocale {
  public:
    CommaLocale() {
        // The name is copied into a std::string because the pointer setlocale returns may be
        // overwritten by the next setlocale call.
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || BuildAndSelect();
    }
    ~CommaLocale() {
        // Restores the saved locale first, then removes any folder BuildAndSelect made, even one
        // left without a compiled locale.
        std::setlocale(LC_NUMERIC, previous_.c_str());
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    bool Active() const { return active_; }

  private:
    // Not installed: compile it into a folder of our own, if the system can.
    bool BuildAndSelect() {
        folder_ =
            std::filesystem::temp_directory_path() / ("json-locale-" + std::to_string(getpid()));
        std::error_code ec;
        // create_directories also returns false when the folder already exists, so a leftover
        // folder makes this give up.
        if (!std::filesystem::create_directories(folder_, ec))
            return false;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + folder_.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        // LOCPATH points glibc at the private folder only for this setlocale call. The selected
        // locale stays in effect after the variable is unset.
        setenv("LOCPATH", folder_.c_str(), 1);
        const bool selected = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        unsetenv("LOCPATH");
        return selected;
    }

    std::string previous_;
    std::filesystem::path folder_;
    bool active_ = false;
};

// The test is skipped when no decimal-comma locale can be installed or built, and it asserts that
// the switch really took effect. Under the comma locale, "1,5" still gives 0, and both GetText and
// the writer use a point.
TEST(Json, NumbersUseThePointWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma available";
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    auto doc = JsonDocument::Parse(R"({"r":2.5,"s":"12.50","c":"1,5"})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Root().GetDouble("r"), 2.5);
    EXPECT_EQ(doc->Root().GetDouble("s"), 12.5);
    EXPECT_EQ(doc->Root().GetDouble("c"), 0.0);
    EXPECT_EQ(doc->Root().GetText("r"), "2.5");
    auto built = JsonDocument::NewObject();
    built.SetDouble("d", 0.25);
    EXPECT_EQ(built.ToEscapedJson(), R"({"d":0.25})");
}

}  // namespace
