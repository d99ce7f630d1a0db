/*
 * Tests the page functions that scripts call: encrypting and decrypting text with the page key
 * from keys.ini, reading and writing the two settings files, and handing a web address to an
 * opener. The fixture runs in a sandbox folder that serves as the program folder and keeps a log,
 * so tests write keys.ini or a settings file there first. They then compare the returned
 * ScriptValue, the bytes on disk and what was logged. The small helpers only build expected
 * values.
 */
#include "console/core/console_page_functions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ansi_codec.h"
#include "platform/program_paths.h"
#include "tests/page_functions/script_value_print.h"
#include "tests/support/log_echo.h"
#include "tests/support/sandbox.h"
#include "tests/support/vectors.h"

namespace {

using console::ScriptValue;
using testing::IsEmpty;
using testing::MatchesRegex;

// Expected results are built as ScriptValues so that whole results, kind and text together, are
// compared with ScriptValue equality.
ScriptValue Text(std::u16string text) {
    return ScriptValue::Text(std::move(text));
}

// What the page receives of a text result: the text up to its first NUL.
std::u16string AsPageSeesIt(const ScriptValue& value) {
    // find gives npos when there is no NUL, and substr(0, npos) keeps the whole text, so a result
    // without NUL is compared as it is.
    return value.text.substr(0, value.text.find(u'\0'));
}

// Widens each byte to one UTF-16 unit; it is used for the hex digits of the test vectors, which
// are ASCII.
std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// For example, Repeat(u"a中", 1500) gives 3000 units.
std::u16string Repeat(std::u16string_view piece, size_t times) {
    std::u16string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

using PageFunctionsTest = testing_support::SandboxLogTest;

// ---- Encryption with the page-script key ----

class PageCryptoTest : public PageFunctionsTest {
  protected:
    // The base SetUp comes first so that Folder() exists before keys.ini is written. The page
    // entry holds the key as the bytes its hex digits stand for.
    void SetUp() override {
        PageFunctionsTest::SetUp();
        WriteFile(Folder() / "keys.ini",
                  "[keys]\r\npage=" + testing_support::HexToString(key9_) + "\r\n");
    }
    // keys.ini holds only this key, so every vector used below must have been made with it.
    const std::string key9_ =
        testing_support::NamedVector("aes_text.json", "text/ks128/key9/abc")["key_hex"];
};

TEST_F(PageCryptoTest, EncryptsTheCodePageBytesAsUpperCaseHex) {
    for (const char* name : {"empty", "abc", "sixteen", "seventeen", "gbk_notice"}) {
        auto vector =
            testing_support::NamedVector("aes_text.json", std::string("text/ks128/key9/") + name);
        // Stops the test if a vector was made with another key, because the function always takes
        // the key from keys.ini.
        ASSERT_EQ(vector["key_hex"], key9_);
        // The plain bytes pass through the code page into UTF-16, so JsJiamiStr must turn them
        // back into the same bytes before encrypting to match the vector's digits.
        const auto plain = plat::AnsiToUtf16(testing_support::HexToString(vector["plain_hex"]));
        EXPECT_EQ(console::JsJiamiStr(plain), Text(Ascii(vector["hex"]))) << name;
    }
}

TEST_F(PageCryptoTest, DecryptsDigitsOfEitherCaseBackToTheText) {
    // hexDigits is twice the number of encrypted bytes. Code-page text of 1 to 16 bytes fills one
    // 16-byte block (32 digits), and 17 bytes need two blocks (64 digits).
    struct Case {
        std::u16string text;
        size_t hexDigits;
        std::u16string decrypted;  // after the code page's replacements
    };
    // Worked sizes: u"a" is 1 byte, giving 32 digits. Sixteen ASCII characters are 16 bytes, still
    // 32 digits with no extra block. Seventeen are 64 digits. The emoji has no code-page byte and
    // comes back as "?".
    const Case cases[] = {
        {u"a", 32, u"a"},
        {u"0123456789ABCDEF", 32, u"0123456789ABCDEF"},
        {u"0123456789ABCDEFG", 64, u"0123456789ABCDEFG"},
        {u"收款:12.50元", 32, u"收款:12.50元"},    // 12 bytes in the code page
        {u"a\U0001F600b", 32, u"a?b"},             // not in the code page
        {Repeat(u"中", 8), 32, Repeat(u"中", 8)},  // 16 bytes exactly
    };
    for (const Case& c : cases) {
        const ScriptValue hex = console::JsJiamiStr(c.text);
        ASSERT_EQ(hex.kind, ScriptValue::Kind::Text);
        EXPECT_EQ(hex.text.size(), c.hexDigits);
        // The digits are ASCII, so matching their UTF-8 form checks that only digits and
        // upper-case A–F are used.
        EXPECT_THAT(plat::Utf16ToUtf8(hex.text), MatchesRegex("[0-9A-F]*"));
        std::u16string lower = hex.text;
        for (char16_t& ch : lower)
            ch = static_cast<char16_t>(ch >= u'A' && ch <= u'F' ? ch - u'A' + u'a' : ch);
        for (const std::u16string& digits : {hex.text, lower}) {
            const ScriptValue plain = console::JsJiemiStr(digits);
            EXPECT_EQ(plain.kind, ScriptValue::Kind::Text);
            // The decrypted text may carry NULs after the text, so it is compared as the page
            // would see it.
            EXPECT_EQ(AsPageSeesIt(plain), c.decrypted) << plat::Utf16ToUtf8(digits);
        }
    }
    // Empty input makes no block: both directions give the empty text.
    EXPECT_EQ(console::JsJiamiStr(u""), Text(u""));
    EXPECT_EQ(console::JsJiemiStr(u""), Text(u""));
}

TEST_F(PageCryptoTest, DigitsThatMakeNoWholeBlockGiveTheEmptyText) {
    // block is the 32 digits of one encrypted block.
    const std::u16string block = console::JsJiamiStr(u"abc").text;
    // The inputs are 31 digits (half a byte short), 34 digits (a byte past the block), 3 digits,
    // and two non-hex letters. None of them is a whole number of blocks of valid digits.
    for (const std::u16string& digits :
         {block.substr(0, 31), block + u"00", std::u16string(u"ABC"), std::u16string(u"zz")}) {
        EXPECT_EQ(console::JsJiemiStr(digits), Text(u"")) << plat::Utf16ToUtf8(digits);
    }
    // Rejected digits are not logged.
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(PageFunctionsTest, WithoutThePageKeyNothingIsEncryptedOrDecrypted) {
    // keys.ini exists but has no page entry.
    WriteFile(Folder() / "keys.ini", "[keys]\r\nlink=0123456789abcdef\r\n");
    EXPECT_EQ(console::JsJiamiStr(u"abc"), Text(u""));
    // The digits are a valid block under the page key, so the empty result comes from the missing
    // key and not from bad input.
    EXPECT_EQ(console::JsJiemiStr(Ascii(
                  testing_support::NamedVector("aes_text.json", "text/ks128/key9/abc")["hex"])),
              Text(u""));
}

// ---- Settings files ----

struct IniFunctions {
    // Name of the settings file in the program folder, which the test reads back byte for byte.
    const char* fileName;
    // Reads (section, key) and returns the value as text.
    ScriptValue (*read)(std::u16string_view, std::u16string_view);
    // Writes (section, key, value) and returns True on success.
    ScriptValue (*write)(std::u16string_view, std::u16string_view, std::u16string_view);
};
// Both pairs must behave alike, so every settings test loops over this table.
const IniFunctions kIniFiles[] = {
    {"dovad.ini", console::JsReadIni, console::JsWriteIni},
    {"SetConfig.ini", page_functions::JsReadSetConfigIni, page_functions::JsWriteSetConfigIni},
};

using PageSettingsTest = PageFunctionsTest;

TEST_F(PageSettingsTest, EachPairWritesAndReadsItsOwnFileInTheCodePage) {
    for (const IniFunctions& ini : kIniFiles) {
        SCOPED_TRACE(ini.fileName);
        EXPECT_EQ(ini.write(u"msg", u"msgurl", u"10.0.0.5"), ScriptValue::True());
        EXPECT_EQ(ini.write(u"中", u"文", u"前台"), ScriptValue::True());
        EXPECT_EQ(ini.read(u"msg", u"msgurl"), Text(u"10.0.0.5"));
        EXPECT_EQ(ini.read(u"中", u"文"), Text(u"前台"));
        // The file has CRLF line endings, with the Chinese section, key and value stored as
        // code-page bytes rather than UTF-8. Both writes land in one file, in the order written.
        EXPECT_EQ(ReadFile(Folder() / ini.fileName),
                  "[msg]\r\nmsgurl=10.0.0.5\r\n[\xD6\xD0]\r\n\xCE\xC4=\xC7\xB0\xCC\xA8\r\n");
    }
    // Written through the dovad.ini pair only, so the SetConfig.ini pair cannot see it: each pair
    // keeps to its own file.
    EXPECT_EQ(console::JsWriteIni(u"only", u"here", u"dovad"), ScriptValue::True());
    EXPECT_EQ(page_functions::JsReadSetConfigIni(u"only", u"here"), Text(u""));
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(PageSettingsTest, MissingFileSectionOrKeyReadsEmpty) {
    for (const IniFunctions& ini : kIniFiles) {
        SCOPED_TRACE(ini.fileName);
        // At this point this pair's file does not exist yet.
        EXPECT_EQ(ini.read(u"msg", u"msgurl"), Text(u""));
        WriteFile(Folder() / ini.fileName, "[msg]\r\nother=1\r\n");
        EXPECT_EQ(ini.read(u"msg", u"msgurl"), Text(u""));
        // The section is missing, so the key is missing too.
        EXPECT_EQ(ini.read(u"con", u"other"), Text(u""));
    }
}

TEST_F(PageSettingsTest, AtMost2047CharactersOfAValueAreRead) {
    for (const std::u16string& piece : {std::u16string(u"x"), std::u16string(u"a中")}) {
        // 3000 / 1 = 3000 repeats of "x", or 3000 / 2 = 1500 repeats of "a中"; both give 3000
        // units.
        const std::u16string value = Repeat(piece, 3000 / piece.size());
        ASSERT_EQ(value.size(), 3000u);
        for (const IniFunctions& ini : kIniFiles) {
            ASSERT_EQ(ini.write(u"s", u"long", value), ScriptValue::True());
            // The cut counts UTF-16 units, not code-page bytes. With "a中" the 2047 units end on
            // index 2046, which is an "a".
            EXPECT_EQ(ini.read(u"s", u"long"), Text(value.substr(0, 2047))) << ini.fileName;
        }
    }
}

TEST_F(PageSettingsTest, AnEmptyValueIsKeptAsAnEmptyValue) {
    for (const IniFunctions& ini : kIniFiles) {
        EXPECT_EQ(ini.write(u"web", u"port", u""), ScriptValue::True());
        EXPECT_EQ(ini.read(u"web", u"port"), Text(u""));
        // An empty value is written as "port=" and does not remove the key.
        EXPECT_EQ(ReadFile(Folder() / ini.fileName), "[web]\r\nport=\r\n") << ini.fileName;
    }
}

// Running as root, file modes do not stop a write; a settings file that is a folder, or a
// program folder that is a file, does.
TEST_F(PageSettingsTest, ARefusedWriteGivesUndefinedAndLogsNothing) {
    for (const IniFunctions& ini : kIniFiles) {
        // A folder at the file's path makes the write fail, and the read then finds no value.
        std::filesystem::create_directory(Folder() / ini.fileName);
        EXPECT_EQ(ini.write(u"msg", u"msgurl", u"x"), ScriptValue::Undefined()) << ini.fileName;
        EXPECT_EQ(ini.read(u"msg", u"msgurl"), Text(u"")) << ini.fileName;
    }
    WriteFile(Folder() / "plain-file", "");
    // The program folder now names a plain file, with a trailing slash, so no settings file can be
    // created under it.
    plat::OverrideProgramFolderForTesting((Folder() / "plain-file").string() + "/");
    for (const IniFunctions& ini : kIniFiles)
        EXPECT_EQ(ini.write(u"msg", u"msgurl", u"x"), ScriptValue::Undefined()) << ini.fileName;
    // Restores the sandbox as the program folder for the rest of the test and its teardown.
    plat::OverrideProgramFolderForTesting(Folder().string() + "/");
    EXPECT_THAT(log_->Take(), IsEmpty());
}

// ---- Opening a web address ----

TEST(PageOpenWebBrowser, OnlyWebAddressesAreOpenedAsTheyAre) {
    // opens tells whether the opener must be called, and then with exactly the address in UTF-8.
    struct Case {
        std::u16string address;
        bool opens;
    };
    const Case cases[] = {
        {u"http://192.168.1.10/shop", true},
        {u"HTTPS://EXAMPLE.COM/Pay?id=1", true},
        {u"hTTp://x", true},
        {u"https://例子.com/?q=\U0001F600", true},  // no code-page conversion on the way
        {u"/usr/bin/xterm", false},
        {u"C:\\Windows\\notepad.exe", false},
        {u"file:///etc/passwd", false},
        {u"mailto:boss@example.com", false},
        {u"javascript:alert(1)", false},
        {u" http://leading-blank", false},
        {u"http:/one-slash", false},
        {u"https:", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        // The opener is a callback, so the test sees what would be opened without starting a
        // browser.
        std::vector<std::string> opened;
        const ScriptValue result = console::JsOpenWebBrowser(
            c.address, [&](const std::string& address) { opened.push_back(address); });
        // The result is Undefined whether or not the address opened.
        EXPECT_EQ(result, ScriptValue::Undefined());
        const std::vector<std::string> expected =
            c.opens ? std::vector<std::string>{plat::Utf16ToUtf8(c.address)}
                    : std::vector<std::string>{};
        EXPECT_EQ(opened, expected) << plat::Utf16ToUtf8(c.address);
    }
}

TEST(PageOpenWebBrowser, AFailingOpenerStillGivesUndefined) {
    const ScriptValue result = console::JsOpenWebBrowser(
        u"https://x", [](const std::string&) -> void { throw std::runtime_error("no browser"); });
    EXPECT_EQ(result, ScriptValue::Undefined());
}

}  // namespace
