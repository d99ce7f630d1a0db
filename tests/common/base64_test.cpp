/*
 * Tests the base64 encoder and decoder against known answers from a JSON file. Further tests check
 * the encoder's layout of 76-character lines, each followed by CRLF, and the decoder's skipping of
 * characters outside the alphabet. The last test covers short final groups.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include "tests/support/vectors.h"

namespace {

using common::Base64Decode;
using common::Base64Encode;
using testing_support::HexToBytes;
using testing_support::LoadVectors;

// Turns the characters of a string into bytes so they can be compared with the decoder's output.
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, MatchesKnownAnswers) {
    for (const auto& v : LoadVectors("base64_mime.json")) {
        SCOPED_TRACE(v.at("name"));
        const auto data = HexToBytes(v.at("data_hex"));
        EXPECT_EQ(Base64Encode(data), v.at("base64"));
        EXPECT_EQ(Base64Decode(v.at("base64")), data);
    }
}

// A break follows every 19th group, also the last, unless that group is padded.
TEST(Base64, LineBreaksAfterEveryNineteenGroups) {
    struct Case {
        size_t bytes;
        size_t length;
        bool endsWithBreak;
    };
    const Case cases[] = {
        {56, 76, false},       // 19th group padded: no break
        {57, 78, true},        // 19th group full: break at the end
        {58, 82, false},       // break, then one padded group
        {114, 156, true},      // two full lines
        {912, 16 * 78, true},  // the largest text-envelope case of the tests
        {512, 8 * 78 + 76, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text = Base64Encode(std::vector<uint8_t>(c.bytes, 0xA7));
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(text.ends_with("\r\n"), c.endsWithBreak);
        // The breaks fall at 76, 154 and so on, every 78 characters, since each line is 76
        // characters plus 2 for CRLF.
        for (size_t pos = 76; pos < text.size(); pos += 78)
            EXPECT_EQ(text.substr(pos, 2), "\r\n") << pos;
    }
}

TEST(Base64, DecoderSkipsEverythingOutsideTheAlphabet) {
    const auto vectors = LoadVectors("base64_mime.json");
    const std::string mime = vectors.back().at("base64");
    const auto data = HexToBytes(vectors.back().at("data_hex"));
    std::string flat, noisy;
    for (const char c : mime) {
        if (c == '\r' || c == '\n')
            continue;
        flat += c;
        noisy += c;
        // Inserts whitespace, '=' and '-' after every seventh character, none of which the decoder
        // may take as data.
        if (noisy.size() % 7 == 0)
            noisy += " =\n\t\r-*";
    }
    EXPECT_EQ(Base64Decode(flat), data);
    EXPECT_EQ(Base64Decode(noisy), data);
    // A '=' in the middle is skipped as well, so the text reads as "QUI", which decodes to "AB".
    EXPECT_EQ(Base64Decode("=Q\r\nU=I =="), Bytes("AB"));
}

TEST(Base64, ShortFinalGroups) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"Q", ""},          {"QQ", "A"},  {"QUI", "AB"},         {"QUJD", "ABC"},
        {"QUJDR", "ABC"}, {"QUJDRA", "ABCD"}, {"====", ""}, {"\r\n \x80\xff", ""},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64Decode(text), Bytes(bytes));
    }
}

}  // namespace
