#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace base {
namespace {

// The readers and writers run at compile time too.
static_assert(ReadU16(std::array<std::uint8_t, 2>{0x12, 0x34}, 0) == 0x1234);
static_assert(!ReadU32(std::array<std::uint8_t, 3>{1, 2, 3}, 0));

TEST(ByteOrder, ReadsMostSignificantByteFirst) {
  const std::vector<std::uint8_t> bytes = {0x0a, 0x00, 0x00, 0x07, 0xff};
  EXPECT_EQ(ReadU16(bytes, 0), 0x0a00);
  EXPECT_EQ(ReadU16(bytes, 3), 0x07ff);
  EXPECT_EQ(ReadU32(bytes, 0), 0x0a000007u);
  EXPECT_EQ(ReadU32(bytes, 1), 0x000007ffu);
  EXPECT_EQ(ReadBigEndian<std::uint8_t>(bytes, 4), 0xff);
}

TEST(ByteOrder, AppendsMostSignificantByteFirst) {
  std::vector<std::uint8_t> message = {0xaa};
  AppendU16(message, 0x1234);
  AppendU16(message, 0x00ff);
  EXPECT_EQ(message, (std::vector<std::uint8_t>{0xaa, 0x12, 0x34, 0x00, 0xff}));
  EXPECT_EQ(ReadU16(message, 1), 0x1234);
}

TEST(ByteOrder, ReadsPastTheEndGiveNothing) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
  struct Case {
    std::size_t At;
    bool Fits16;
    bool Fits32;
  };
  for (const Case& c :
       {Case{0, true, true}, Case{1, true, false}, Case{2, true, false}, Case{3, false, false},
        Case{4, false, false}, Case{5, false, false}, Case{SIZE_MAX, false, false}}) {
    EXPECT_EQ(ReadU16(bytes, c.At).has_value(), c.Fits16) << "at " << c.At;
    EXPECT_EQ(ReadU32(bytes, c.At).has_value(), c.Fits32) << "at " << c.At;
  }
  EXPECT_FALSE(ReadU16({}, 0));
}

TEST(ByteOrder, WritesRoundTripAndNeverOverrun) {
  std::array<std::uint8_t, 6> bytes{};
  EXPECT_TRUE(WriteU16(bytes, 0, 0xbeef));
  EXPECT_TRUE(WriteU32(bytes, 2, 0x0a4d1402u));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0xbe, 0xef, 0x0a, 0x4d, 0x14, 0x02}));
  EXPECT_EQ(ReadU32(bytes, 2), 0x0a4d1402u);

  const auto before = bytes;
  EXPECT_FALSE(WriteU32(bytes, 3, 0xffffffffu));
  EXPECT_FALSE(WriteU16(bytes, 5, 0xffff));
  EXPECT_FALSE(WriteU16(bytes, SIZE_MAX, 0xffff));
  EXPECT_EQ(bytes, before) << "a write that does not fit writes nothing";
}

TEST(ByteReader, WalksTheBufferAndStopsAtItsEnd) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x21, 0x00, 0x01, 0xaa, 0xbb, 0xcc};
  ByteReader reader(bytes);
  EXPECT_EQ(reader.U16(), 0x0021);
  EXPECT_EQ(reader.U16(), 0x0001);
  EXPECT_EQ(reader.Offset(), 4u);
  EXPECT_FALSE(reader.U32()) << "three bytes are left";
  EXPECT_EQ(reader.Offset(), 4u) << "a failed read moves nowhere";
  auto two = reader.Bytes(2);
  ASSERT_TRUE(two);
  EXPECT_EQ((std::vector<std::uint8_t>(two->begin(), two->end())),
            (std::vector<std::uint8_t>{0xaa, 0xbb}));
  EXPECT_FALSE(reader.Skip(2));
  EXPECT_EQ(reader.U8(), 0xcc);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_FALSE(reader.U8());
}

}  // namespace
}  // namespace base
