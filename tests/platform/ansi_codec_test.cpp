#include "platform/ansi_codec.h"

#include <gtest/gtest.h>

namespace {

TEST(AnsiCodec, ChineseRoundTripsThroughCodePage936) {
    const std::string gbk =
        "\xCE\xD2\xB5\xC4"
        "abc";  // "我的abc"
    EXPECT_EQ(plat::AnsiToUtf16(gbk), u"我的abc");
    EXPECT_EQ(plat::Utf16ToAnsi(u"我的abc"), gbk);
    EXPECT_EQ(plat::AnsiToUtf8(gbk), "我的abc");
    EXPECT_EQ(plat::Utf8ToAnsi("我的abc"), gbk);
}

TEST(AnsiCodec, UnconvertibleCharactersBecomeQuestionMarks) {
    struct Case {
        std::u16string in;
        std::string ansi;
    };
    const Case cases[] = {
        {u"a\u0E01b", "a?b"},                  // Thai has no place in code page 936
        {u"x\U0001F600y", "x?y"},              // a surrogate pair is one character
        {std::u16string(u"p\xD800q"), "p?q"},  // a lone surrogate
        {u"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::Utf16ToAnsi(c.in), c.ansi);
}

TEST(AnsiCodec, BrokenInputBytesBecomeQuestionMarks) {
    EXPECT_EQ(plat::AnsiToUtf16("a\xFF"), u"a?");      // a lead byte without its trail byte
    EXPECT_EQ(plat::Utf8ToUtf16("a\xC3(b"), u"a?(b");  // a cut UTF-8 sequence
}

TEST(AnsiCodec, CutKeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string ansi;
        size_t max;
        std::string cut;
    };
    const std::string wo = "\xCE\xD2";  // 我
    const Case cases[] = {
        {"abcdef", 4, "abcd"},
        {"ab" + wo + "c", 4, "ab" + wo},
        {"abc" + wo, 4, "abc"},  // the character would be cut in two: left out whole
        {wo + wo, 3, wo},
        {"a\x80"
         "b",
         2, "a\x80"},             // 0x80 stands alone
        {"ab\xFF", 3, "ab\xFF"},  // a lead byte at the end has no trail to lose
        {"", 20, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::CutAnsi(c.ansi, c.max), c.cut) << c.ansi << " / " << c.max;
}

TEST(AnsiCodec, AsciiIsFoundByEveryByteWhereverItStands) {
    // The test reads eight bytes at a time: a high byte in either part, at either end.
    struct Case {
        std::string text;
        bool ascii;
    };
    const Case cases[] = {{"", true},
                          {std::string("ab\0\x7F", 4), true},
                          {"0123456789abcdef", true},
                          {"\x80", false},
                          {"0123456\xFF", false},
                          {"01234567\xCE\xD2", false},
                          {"0123456789abcde\x81", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(plat::IsAscii(c.text), c.ascii) << c.text;
        // Where no conversion runs, the result is still what the conversion would give.
        EXPECT_EQ(plat::AnsiToUtf8(c.text), plat::Utf16ToUtf8(plat::AnsiToUtf16(c.text)));
    }
    EXPECT_EQ(plat::Utf16ToUtf8(u"a\u007F"), "a\x7F");
    EXPECT_EQ(plat::Utf16ToUtf8(u"a\u0080"), "a\xC2\x80");
}

TEST(AnsiCodec, ZeroCharactersSurvive) {
    const std::string withZeros("ab\0\0", 4);
    EXPECT_EQ(plat::Utf16ToAnsi(plat::AnsiToUtf16(withZeros)), withZeros);
}

}  // namespace
