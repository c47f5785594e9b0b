#include "scanner/arp_helper_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scanner {
namespace {

TEST(ArpHelperLinesTest, ParsesExactlyWhatTheHelperWrites) {
  const auto mac = nic::MacAddress({0x00, 0x03, 0x93, 0x77, 0x1a, 0x05});
  const auto addr = nic::IPv4Address(10, 77, 26, 5);
  const auto own = *nic::IPv4Prefix::Make(nic::IPv4Address(10, 77, 26, 1), 22);
  EXPECT_EQ(FormatArpHelperSweep(own), "sweep 10.77.26.1/22");
  EXPECT_EQ(FormatArpHelperAnswer(addr, mac), "10.77.26.5 00:03:93:77:1a:05");
  EXPECT_EQ(FormatArpHelperAnswer(addr, std::nullopt), "10.77.26.5");

  auto sweep = ParseArpHelperLine("sweep 10.77.26.1/22");
  ASSERT_TRUE(sweep.has_value());
  EXPECT_EQ(sweep->Kind, ArpHelperLineKind::kSweep);
  EXPECT_EQ(sweep->Sweep, own);
  auto answered = ParseArpHelperLine("10.77.26.5 00:03:93:77:1a:05");
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->Kind, ArpHelperLineKind::kAnswered);
  EXPECT_EQ(answered->Addr, addr);
  EXPECT_EQ(answered->MAC, mac);
  auto unanswered = ParseArpHelperLine("10.77.26.5");
  ASSERT_TRUE(unanswered.has_value());
  EXPECT_EQ(unanswered->Kind, ArpHelperLineKind::kUnanswered);
  EXPECT_EQ(unanswered->MAC, std::nullopt);
  EXPECT_TRUE(ParseArpHelperLine("255.255.255.255 ff:ff:ff:ff:ff:ff").has_value());
}

TEST(ArpHelperLinesTest, RefusesEveryOtherSpelling) {
  for (const char* line : {
           "",
           " ",
           "sweep",
           "sweep ",
           "sweep 10.77.26.1",
           "sweep 10.77.26.1/33",
           "sweep 10.77.26.1/022",
           "sweep  10.77.26.1/22",
           "Sweep 10.77.26.1/22",
           "sweep 10.77.26.1/22 ",
           "10.77.26.5 ",
           " 10.77.26.5",
           "10.77.26.5  00:03:93:77:1a:05",
           "10.77.26.5 00:03:93:77:1A:05",  // upper case
           "10.77.26.5 00-03-93-77-1a-05",
           "10.77.26.5 0003.9377.1a05",
           "10.77.26.5 00:03:93:77:1a:05:06:07",
           "10.77.26.5 00:03:93:77:1a:05 x",
           "10.77.26.5\t00:03:93:77:1a:05",
           "010.77.26.5",
           "10.77.26.256",
           "10.77.26",
           "10.77.26.5\r",
           "10.77.26.5 00:03:93:77:1a:05\n",
           "fe80::1",
       }) {
    EXPECT_EQ(ParseArpHelperLine(line), std::nullopt) << '"' << line << '"';
  }
  EXPECT_EQ(ParseArpHelperLine(std::string(kArpHelperLineMax + 1, '1')), std::nullopt);
  EXPECT_EQ(ParseArpHelperLine(std::string_view("10.77.26.5\0", 11)), std::nullopt);
}

}  // namespace
}  // namespace scanner
