#include "base/internet_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace base {
namespace {

TEST(InternetChecksum, KnownSums) {
  struct Case {
    std::vector<std::uint8_t> Data;
    std::uint16_t Want;
  };
  const std::vector<Case> cases = {
      // The worked example of RFC 1071 section 3: the sum 0xddf2, complemented.
      {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
      // An odd last byte counts as the high byte of a word.
      {{0x00, 0x01, 0xf2}, static_cast<std::uint16_t>(~0xf201)},
      // Carries out of 16 bits are folded back in.
      {{0xff, 0xff, 0x00, 0x01}, 0xfffe},
      {{}, 0xffff},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InternetChecksum(c.Data), c.Want) << c.Data.size() << " bytes";
}

TEST(InternetChecksum, DataWithItsChecksumSumsToZero) {
  std::vector<std::uint8_t> echo = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'b', 'v', 'x'};
  const std::uint16_t sum = InternetChecksum(echo);
  echo[2] = static_cast<std::uint8_t>(sum >> 8);
  echo[3] = static_cast<std::uint8_t>(sum);
  EXPECT_EQ(InternetChecksum(echo), 0);
}

}  // namespace
}  // namespace base
