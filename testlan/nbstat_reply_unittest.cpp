#include "testlan/nbstat_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace testlan {
namespace {

// The node-status request a scanner sends: id 1, one wildcard NBSTAT question.
std::vector<std::uint8_t> WildcardRequest(std::uint8_t idHigh = 0, std::uint8_t idLow = 1) {
  // Filled in place: GCC 12 at -O3 warns falsely about inserting into a short vector.
  std::vector<std::uint8_t> r(50, 'A');
  const std::array<std::uint8_t, 15> head = {idHigh, idLow, 0, 0, 0,    1,   0,  0,
                                             0,      0,     0, 0, 0x20, 'C', 'K'};
  const std::array<std::uint8_t, 5> tail = {0, 0x00, 0x21, 0x00, 0x01};
  std::copy(head.begin(), head.end(), r.begin());
  std::copy(tail.begin(), tail.end(), r.begin() + 45);
  return r;
}

std::uint16_t Be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(NodeStatusRequest, RecognisesOnlyNodeStatusQueries) {
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Datagram;
    bool Want;
  };
  auto shortOne = WildcardRequest();
  shortOne.pop_back();
  auto nameQuery = WildcardRequest();
  nameQuery[47] = 0x20;  // NB, not NBSTAT
  auto response = WildcardRequest();
  response[2] = 0x84;
  const std::vector<Case> cases = {
      {"the 50-byte wildcard request", WildcardRequest(), true},
      {"49 bytes", shortOne, false},
      {"a name query", nameQuery, false},
      {"a response", response, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNodeStatusRequest(c.Datagram), c.Want) << c.What;
  }
}

TEST(NodeStatusResponse, IsAWellFormedAnswer) {
  const MAC mac = {0x00, 0x03, 0x93, 0x77, 0x14, 0x08};
  const auto req = WildcardRequest(0x12, 0x34);
  const auto reply =
      NodeStatusResponse(req, {{"OFFICE-PC", 0x00, false}, {"WORKGROUP", 0x00, true}}, mac);

  ASSERT_EQ(reply.size(), 57u + 2 * 18 + 46);
  EXPECT_EQ(Be16(reply, 0), 0x1234) << "transaction id echoed";
  EXPECT_EQ(Be16(reply, 2), 0x8400);
  EXPECT_EQ(Be16(reply, 4), 0) << "QDCOUNT";
  EXPECT_EQ(Be16(reply, 6), 1) << "ANCOUNT";
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 12, reply.begin() + 46),
            std::vector<std::uint8_t>(req.begin() + 12, req.begin() + 46))
      << "the wildcard name, as asked";
  EXPECT_EQ(Be16(reply, 46), 0x0021);
  EXPECT_EQ(Be16(reply, 48), 0x0001);
  EXPECT_EQ(Be16(reply, 50), 0);
  EXPECT_EQ(Be16(reply, 52), 0);
  EXPECT_EQ(Be16(reply, 54), reply.size() - 56) << "RDLENGTH covers the rest";
  EXPECT_EQ(reply[56], 2) << "NUM_NAMES";
  EXPECT_EQ(std::string(reply.begin() + 57, reply.begin() + 72), "OFFICE-PC      ");
  EXPECT_EQ(reply[72], 0x00);
  EXPECT_EQ(Be16(reply, 73), 0x0400) << "unique, active";
  EXPECT_EQ(std::string(reply.begin() + 75, reply.begin() + 90), "WORKGROUP      ");
  EXPECT_EQ(Be16(reply, 91), 0x8400) << "group, active";
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 93, reply.begin() + 99),
            std::vector<std::uint8_t>(mac.begin(), mac.end()))
      << "statistics start with the unit id";
}

TEST(NodeStatusResponse, CutsNamesToFifteenCharacters) {
  const auto reply =
      NodeStatusResponse(WildcardRequest(), {{"ABCDEFGHIJKLMNOPQ", 0x20, false}}, MAC{});
  EXPECT_EQ(std::string(reply.begin() + 57, reply.begin() + 72), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(reply[72], 0x20);
}

TEST(ParseMAC, AcceptsOnlyColonSeparatedPairs) {
  EXPECT_EQ(ParseMAC("b8:27:eb:77:14:0A"), (MAC{0xb8, 0x27, 0xeb, 0x77, 0x14, 0x0a}));
  for (const char* bad :
       {"", "b8:27:eb:77:14", "b8:27:eb:77:14:0a:00", "b8-27-eb-77-14-0a", "b8:27:eb:77:14:0g"}) {
    EXPECT_FALSE(ParseMAC(bad)) << bad;
  }
}

}  // namespace
}  // namespace testlan
