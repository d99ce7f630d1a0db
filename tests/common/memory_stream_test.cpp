#include "common/memory_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryStream, WritesAtPositionAndGrows) {
    common::MemoryStream s;
    s.Write("abcd", 4);
    s.SetPosition(2);
    s.Write("XYZ", 3);
    EXPECT_EQ(s.Size(), 5u);
    EXPECT_EQ(s.Position(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), s.Size()), "abXYZ");
}

TEST(MemoryStream, ReadStopsAtEndAndSetSizeClampsPosition) {
    common::MemoryStream s;
    s.Write("abcdef", 6);
    s.SetPosition(4);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 2u);
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3u);
    s.SetPosition(5);  // writing past the end fills the gap with zeros
    s.Write("z", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), s.Size()),
              std::string("abc\0\0z", 6));
}

// The stream keeps its memory when emptied; bytes it adds without a write still read as zero.
TEST(MemoryStream, BytesAddedWithoutAWriteAreZeroAlsoInReusedMemory) {
    common::MemoryStream s;
    s.Write("abcdefgh", 8);
    s.Clear();
    s.SetSize(3);
    s.SetPosition(5);
    s.Write("z", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), s.Size()),
              std::string("\0\0\0\0\0z", 6));
}

}  // namespace
