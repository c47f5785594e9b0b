#include "nic/default_route_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace nic::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int kIndex = 3;

Bytes U32(std::uint32_t value) {
  Bytes out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

Bytes IP(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }

void AppendAttribute(Bytes& out, std::uint16_t type, const Bytes& value) {
  rtattr attribute{};
  attribute.rta_len = static_cast<std::uint16_t>(sizeof(rtattr) + value.size());
  attribute.rta_type = type;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&attribute);
  out.insert(out.end(), raw, raw + sizeof attribute);
  out.insert(out.end(), value.begin(), value.end());
  out.resize((out.size() + 3) & ~std::size_t{3});
}

// One next hop of a multipath route: out of `ifindex` via `gateway` (none when empty).
Bytes Hop(int ifindex, const Bytes& gateway) {
  Bytes attributes;
  if (!gateway.empty()) AppendAttribute(attributes, RTA_GATEWAY, gateway);
  rtnexthop hop{};
  hop.rtnh_len = static_cast<unsigned short>(sizeof(rtnexthop) + attributes.size());
  hop.rtnh_ifindex = ifindex;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&hop);
  Bytes out(raw, raw + sizeof hop);
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

// An RTM_NEWROUTE message as the kernel's dump sends it.
struct Route {
  std::uint8_t Family = AF_INET;
  std::uint8_t DestinationLength = 0;
  std::uint8_t Table = RT_TABLE_MAIN;
  std::uint8_t Type = RTN_UNICAST;
  std::vector<std::pair<std::uint16_t, Bytes>> Attributes;

  Bytes Message() const {
    Bytes out(NLMSG_ALIGN(sizeof(nlmsghdr)));
    rtmsg body{};
    body.rtm_family = Family;
    body.rtm_dst_len = DestinationLength;
    body.rtm_table = Table;
    body.rtm_type = Type;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&body);
    out.insert(out.end(), raw, raw + sizeof body);
    out.resize(NLMSG_ALIGN(out.size()));
    for (const auto& [type, value] : Attributes) AppendAttribute(out, type, value);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(out.size());
    header.nlmsg_type = RTM_NEWROUTE;
    std::memcpy(out.data(), &header, sizeof header);
    return out;
  }
};

Route Default(const Bytes& gateway, int ifindex, std::uint32_t metric) {
  return Route{.Attributes = {{RTA_TABLE, U32(RT_TABLE_MAIN)},
                              {RTA_PRIORITY, U32(metric)},
                              {RTA_GATEWAY, gateway},
                              {RTA_OIF, U32(static_cast<std::uint32_t>(ifindex))}}};
}

TEST(DefaultRouteTest, ReadsTheMainTablesDefaultRoutesOutOfTheInterface) {
  EXPECT_THAT(ReadDefaultRoutes(Default(IP(192, 168, 1, 1), kIndex, 100).Message(), kIndex),
              ElementsAre(DefaultRoute{IPv4Address(192, 168, 1, 1), 100}));
  // Without RTA_TABLE and RTA_PRIORITY: the header's table, metric 0.
  const Route plain{.Attributes = {{RTA_GATEWAY, IP(10, 0, 0, 1)}, {RTA_OIF, U32(kIndex)}}};
  EXPECT_THAT(ReadDefaultRoutes(plain.Message(), kIndex),
              ElementsAre(DefaultRoute{IPv4Address(10, 0, 0, 1), 0}));
  // A multipath route: each hop out of the interface, with the route's metric.
  Bytes hops;
  for (const Bytes& hop : {Hop(kIndex, IP(10, 0, 0, 1)), Hop(7, IP(10, 9, 0, 1)), Hop(kIndex, {}),
                           Hop(kIndex, IP(10, 0, 0, 2))}) {
    hops.insert(hops.end(), hop.begin(), hop.end());
  }
  const Route multipath{.Attributes = {{RTA_PRIORITY, U32(20)}, {RTA_MULTIPATH, hops}}};
  EXPECT_THAT(ReadDefaultRoutes(multipath.Message(), kIndex),
              ElementsAre(DefaultRoute{IPv4Address(10, 0, 0, 1), 20},
                          DefaultRoute{IPv4Address(10, 0, 0, 2), 20}));
}

TEST(DefaultRouteTest, SkipsEveryOtherRoute) {
  const Bytes gateway = IP(192, 168, 1, 1);
  struct Case {
    const char* What;
    Route Message;
  };
  std::vector<Case> cases = {
      {"out of another interface", Default(gateway, 7, 0)},
      {"no gateway (on-link default)",
       Route{.Attributes = {{RTA_OIF, U32(kIndex)}, {RTA_PRIORITY, U32(1)}}}},
      {"a gateway of 16 bytes",
       Route{.Attributes = {{RTA_GATEWAY, Bytes(16, 1)}, {RTA_OIF, U32(kIndex)}}}},
  };
  Route subnet = Default(gateway, kIndex, 0);
  subnet.DestinationLength = 24;
  cases.push_back({"not a default route", subnet});
  Route ipv6 = Default(gateway, kIndex, 0);
  ipv6.Family = AF_INET6;
  cases.push_back({"another family", ipv6});
  Route blackhole = Default(gateway, kIndex, 0);
  blackhole.Type = RTN_BLACKHOLE;
  cases.push_back({"a blackhole", blackhole});
  Route local = Default(gateway, kIndex, 0);
  local.Table = RT_TABLE_LOCAL;
  local.Attributes.erase(local.Attributes.begin());
  cases.push_back({"the local table", local});
  // A table above 255 is only in RTA_TABLE; the header then says RT_TABLE_COMPAT.
  Route policy = Default(gateway, kIndex, 0);
  policy.Table = RT_TABLE_COMPAT;
  policy.Attributes.front().second = U32(1000);
  cases.push_back({"a policy table", policy});
  for (const Case& c : cases) {
    EXPECT_THAT(ReadDefaultRoutes(c.Message.Message(), kIndex), IsEmpty()) << c.What;
  }
}

TEST(DefaultRouteTest, TrustsNothingOfAMalformedMessage) {
  const Bytes whole = Default(IP(192, 168, 1, 1), kIndex, 5).Message();
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const std::span<const std::uint8_t> cut(whole.data(), length);
    EXPECT_THAT(ReadDefaultRoutes(cut, kIndex), IsEmpty()) << length << " bytes";
  }
  // An attribute that claims more than the message holds.
  Bytes overlong = whole;
  const std::size_t first = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(rtmsg));
  overlong[first] = 0xff;
  EXPECT_THAT(ReadDefaultRoutes(overlong, kIndex), IsEmpty());
  // A next hop that claims more than its attribute holds.
  Bytes hop = Hop(kIndex, IP(10, 0, 0, 1));
  hop[0] = 0x40;
  const Route badHop{.Attributes = {{RTA_MULTIPATH, hop}}};
  EXPECT_THAT(ReadDefaultRoutes(badHop.Message(), kIndex), IsEmpty());
  EXPECT_THAT(ReadDefaultRoutes(whole, 0), IsEmpty());  // no interface has index 0
}

}  // namespace
}  // namespace nic::detail
