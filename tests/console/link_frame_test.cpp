/*
 * Checks the link's frame codec against known-answer vectors and hand-made bodies. EncodeFrame
 * turns a plain message into a frame whose first 4 bytes give its total length, little-endian and
 * counting themselves; FrameLengthAcceptable judges that length before a reader trusts it;
 * DecodeFrameBody turns the rest back into the plain bytes. A body holds an 8-byte plain length,
 * then cipher text in whole 16-byte blocks, so a bare 24-byte header makes a frame of 4 + 8 + 32 =
 * 44 bytes.
 */
#include "console/core/link_frame.h"

#include <gtest/gtest.h>

#include "console/core/top_comm.h"
#include "tests/support/vectors.h"

namespace {

using common::MemoryStream;
using testing_support::HexToBytes;
using testing_support::HexToString;

std::vector<uint8_t> Bytes(const MemoryStream& stream) {
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

TEST(LinkFrameTest, EveryVectorFrameIsBuiltAndDecodedByteForByte) {
    const auto vectors = testing_support::LoadVectors("link_frames.json");
    ASSERT_FALSE(vectors.empty());
    for (const auto& v : vectors) {
        // Every expectation in the loop then names the failing vector.
        SCOPED_TRACE(v.at("name"));
        const plat::AnsiString key = HexToString(v.at("key_hex"));
        const auto plain = HexToBytes(v.at("plain_hex"));
        const auto frame = HexToBytes(v.at("frame_hex"));

        MemoryStream plainStream(plain);
        MemoryStream built;
        ASSERT_TRUE(console::EncodeFrame(plainStream, key, built));
        EXPECT_EQ(Bytes(built), frame);

        // The length field is read little-endian; for the 44-byte keep-alive frame its bytes are
        // 2C 00 00 00.
        const uint32_t length = frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24;
        EXPECT_EQ(length, frame.size());
        EXPECT_TRUE(console::FrameLengthAcceptable(length));
        // The body starts after the 4-byte length field, which is exactly what DecodeFrameBody
        // expects.
        MemoryStream body(std::span<const uint8_t>(frame).subspan(4));
        MemoryStream decoded;
        ASSERT_TRUE(console::DecodeFrameBody(body, key, decoded));
        EXPECT_EQ(Bytes(decoded), plain);
        // The decoded stream is left at its start, ready for ReadHead without a seek.
        EXPECT_EQ(decoded.Position(), 0u);
    }
}

// Only vectors named in the map are checked; any other vector is passed over.
TEST(LinkFrameTest, KnownSizes) {
    // Keep-alive 44, hello with a MAC text 60, binding "a001"/83 60.
    const std::map<std::string, size_t> sizes = {
        {"frame/keepalive_seq1", 44}, {"frame/hello_mac", 60}, {"frame/binding_a001_83", 60}};
    for (const auto& v : testing_support::LoadVectors("link_frames.json")) {
        auto it = sizes.find(v.at("name"));
        if (it != sizes.end()) {
            EXPECT_EQ(HexToBytes(v.at("frame_hex")).size(), it->second) << it->first;
        }
    }
}

// Both ends are inclusive: 44 is the smallest frame and kMaxFrameLength the largest; the largest
// 32-bit value is refused too.
TEST(LinkFrameTest, FrameLengthBounds) {
    EXPECT_FALSE(console::FrameLengthAcceptable(0));
    EXPECT_FALSE(console::FrameLengthAcceptable(43));
    EXPECT_TRUE(console::FrameLengthAcceptable(44));
    EXPECT_TRUE(console::FrameLengthAcceptable(console::kMaxFrameLength));
    EXPECT_FALSE(console::FrameLengthAcceptable(console::kMaxFrameLength + 1));
    EXPECT_FALSE(console::FrameLengthAcceptable(0xFFFFFFFFu));
}

TEST(LinkFrameTest, BadBodiesAreRefused) {
    const plat::AnsiString key = "L1nkKey-16chars!";
    // The keep-alive frame's body: plain length 24, 32 bytes of cipher text.
    const std::string cipher = "5a2745f13b1caa7c2a7c94c128d9501622199bb3036eea35ec90955e817f08cf";
    // Each body differs from the keep-alive body in one respect: its first 8 bytes hold the plain
    // length, 0x18 = 24; 0x17 = 23 falls below the 24-byte header, 0x21 = 33 exceeds the 32 cipher
    // bytes, and the all-ones and top-bit-clear values are refused as signed and as unsigned
    // lengths.
    const struct {
        const char* what;
        std::string bodyHex;
    } cases[] = {
        {"empty", ""},
        {"no whole plain length", "18000000000000"},
        {"no cipher text", "1800000000000000"},
        {"cipher text not whole blocks", "1800000000000000" + cipher.substr(2)},
        {"plain length below the header", "1700000000000000" + cipher},
        {"plain length above the cipher text", "2100000000000000" + cipher},
        {"negative plain length", "ffffffffffffffff" + cipher},
        {"huge plain length", "ffffffffffffff7f" + cipher},
    };
    for (const auto& c : cases) {
        MemoryStream body(HexToBytes(c.bodyHex));
        MemoryStream plain;
        // The output starts non-empty; only the false result is checked, not what is left in it.
        plain.Write("old", 3);
        EXPECT_FALSE(console::DecodeFrameBody(body, key, plain)) << c.what;
    }
}

// A plain length equal to the cipher text, 32 of 32 bytes, is the edge that BadBodiesAreRefused
// passes with 33.
TEST(LinkFrameTest, PlainLengthUpToTheCipherTextIsAccepted) {
    const plat::AnsiString key = "L1nkKey-16chars!";
    MemoryStream plain;
    console::WriteHead(plain, console::HeadPackClient{6031, 0, 0, 0, 0, 0});
    plain.Write("12345678", 8);  // 32 bytes: exactly two blocks
    MemoryStream frame;
    ASSERT_TRUE(console::EncodeFrame(plain, key, frame));
    // 4 length bytes + 8 plain-length bytes + 32 cipher bytes = 44.
    EXPECT_EQ(frame.Size(), 44u);
    MemoryStream body(frame.Bytes().subspan(4));
    MemoryStream decoded;
    ASSERT_TRUE(console::DecodeFrameBody(body, key, decoded));
    EXPECT_EQ(Bytes(decoded), Bytes(plain));
}

}  // namespace
