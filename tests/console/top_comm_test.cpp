/*
 * Checks the wire format used on the link. A header is 24 bytes: six little-endian 32-bit fields.
 * A text is a 32-bit count followed by that many ANSI bytes. ReadStreamStr refuses short or
 * inconsistent input; it then empties its output and leaves the position unchanged.
 */
#include "console/core/top_comm.h"

#include <gtest/gtest.h>

#include "platform/ansi_codec.h"
#include "tests/support/vectors.h"

namespace {

using common::MemoryStream;
using testing_support::HexToBytes;

// 6024 is 0x1788, written 88 17 00 00. -5 in two's complement is fb ff ff ff. FResult 7 is the
// fourth field, and the unset fields write zeros, 24 bytes in all.
TEST(TopCommTest, HeaderIsSixLittleEndianFields) {
    console::HeadPackClient head;
    head.Msg_Id = 6024;
    head.MsgSize = -5;
    head.FResult = 7;
    MemoryStream stream;
    console::WriteHead(stream, head);
    const auto expected = HexToBytes("88170000fbffffff00000000070000000000000000000000");
    EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end()), expected);

    stream.SetPosition(0);
    console::HeadPackClient back;
    ASSERT_TRUE(console::ReadHead(stream, back));
    EXPECT_EQ(back.Msg_Id, 6024u);
    EXPECT_EQ(back.MsgSize, -5);
    EXPECT_EQ(back.FResult, 7);
    EXPECT_EQ(stream.Position(), 24u);
}

TEST(TopCommTest, PayloadTextIsCountThenAnsiBytes) {
    const plat::AnsiString gbk = plat::Utf8ToAnsi("叮咚");
    const struct {
        plat::AnsiString text;
        std::string hex;
    } cases[] = {{"", "00000000"}, {"a001", "0400000061303031"}, {gbk, "04000000b6a3dfcb"}};
    for (const auto& c : cases) {
        MemoryStream stream;
        ASSERT_TRUE(console::WriteStreamStr(stream, c.text));
        EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end()),
                  HexToBytes(c.hex));
        stream.SetPosition(0);
        // Pre-filled so the check shows the read replaced the text rather than appending to it.
        plat::AnsiString back = "junk";
        ASSERT_TRUE(console::ReadStreamStr(stream, back));
        EXPECT_EQ(back, c.text);
        EXPECT_EQ(stream.Position(), stream.Size());
    }
}

// Every refusal empties the output and leaves the position at 0, even when a count could be read.
TEST(TopCommTest, ReadStreamStrRefusesWhatTheBytesCannotHold) {
    const std::string cases[] = {
        "",                  // nothing
        "030000",            // fewer than 4 bytes
        "ffffffff41",        // negative count
        "0500000041424344",  // count beyond the bytes that remain
    };
    for (const auto& hex : cases) {
        MemoryStream stream(HexToBytes(hex));
        plat::AnsiString text = "junk";
        EXPECT_FALSE(console::ReadStreamStr(stream, text)) << hex;
        EXPECT_EQ(text, "") << hex;
        EXPECT_EQ(stream.Position(), 0u) << hex;
    }
}

TEST(TopCommTest, ReadStreamStrReadsFromThePosition) {
    // From position 2 the read finds count 2 and "AB". The remaining 03 00 00 is only 3 bytes, too
    // few for a count.
    MemoryStream stream(HexToBytes("ffff020000004142030000"));
    stream.SetPosition(2);
    plat::AnsiString text;
    ASSERT_TRUE(console::ReadStreamStr(stream, text));
    EXPECT_EQ(text, "AB");
    EXPECT_FALSE(console::ReadStreamStr(stream, text));  // 3 bytes left, no whole count
}

}  // namespace
