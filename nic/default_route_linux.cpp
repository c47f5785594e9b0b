// The default gateway from the kernel's IPv4 route dump (RTM_GETROUTE) on a routing-netlink
// socket: the main table's routes to 0.0.0.0/0, each with its output interface, gateway
// and priority as attributes, or a list of next hops (RTA_MULTIPATH) with their own.
#include "nic/default_route_linux.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "base/netlink_linux.h"
#include "base/socket_io.h"
#include "nic/nic.h"

namespace nic {
namespace detail {
namespace {

// Calls `onAttribute(type, value)` for each attribute in `bytes`; false when one is
// malformed (the caller then trusts nothing of the message).
template <class OnAttribute>
bool ForEachAttribute(std::span<const std::uint8_t> bytes, OnAttribute onAttribute) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto attribute = base::ReadNetlinkValue<rtattr>(bytes, at);
    if (!attribute || attribute->rta_len < sizeof(rtattr) ||
        attribute->rta_len > bytes.size() - at) {
      return false;
    }
    onAttribute(static_cast<std::uint16_t>(attribute->rta_type & NLA_TYPE_MASK),
                bytes.subspan(at + sizeof(rtattr), attribute->rta_len - sizeof(rtattr)));
    at += base::NetlinkAlign(attribute->rta_len);
  }
  return true;
}

// An IPv4 gateway is 4 bytes exactly (FromBytes would take a mapped 16 too).
std::optional<IPv4Address> GatewayOf(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return IPv4Address::FromBytes(value);
}

}  // namespace

std::vector<DefaultRoute> ReadDefaultRoutes(std::span<const std::uint8_t> message, int ifindex) {
  const std::size_t bodyAt = base::NetlinkAlign(sizeof(nlmsghdr));
  const std::size_t attributesAt = bodyAt + base::NetlinkAlign(sizeof(rtmsg));
  const auto header = base::ReadNetlinkValue<rtmsg>(message, bodyAt);
  if (!header || message.size() < attributesAt || header->rtm_family != AF_INET ||
      header->rtm_dst_len != 0 || header->rtm_type != RTN_UNICAST) {
    return {};
  }
  std::uint32_t table = header->rtm_table;
  std::optional<std::uint32_t> outIndex;
  std::optional<IPv4Address> gateway;
  std::uint32_t metric = 0;
  std::span<const std::uint8_t> hops;
  const bool wellFormed = ForEachAttribute(
      message.subspan(attributesAt), [&](std::uint16_t type, std::span<const std::uint8_t> value) {
        switch (type) {
          case RTA_TABLE:
            if (auto full = base::ReadNetlinkValue<std::uint32_t>(value, 0)) table = *full;
            break;
          case RTA_OIF:
            outIndex = base::ReadNetlinkValue<std::uint32_t>(value, 0);
            break;
          case RTA_GATEWAY:
            gateway = GatewayOf(value);
            break;
          case RTA_PRIORITY:
            metric = base::ReadNetlinkValue<std::uint32_t>(value, 0).value_or(0);
            break;
          case RTA_MULTIPATH:
            hops = value;
            break;
          default:
            break;
        }
      });
  if (!wellFormed || table != RT_TABLE_MAIN || ifindex <= 0) return {};
  const auto wanted = static_cast<std::uint32_t>(ifindex);

  std::vector<DefaultRoute> routes;
  if (gateway && outIndex == wanted) routes.push_back({*gateway, metric});
  // Each hop: an rtnexthop with its interface, then its own attributes up to rtnh_len.
  for (std::size_t at = 0; at < hops.size();) {
    const auto hop = base::ReadNetlinkValue<rtnexthop>(hops, at);
    if (!hop || hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > hops.size() - at) return {};
    std::optional<IPv4Address> hopGateway;
    const auto attributes = hops.subspan(at + sizeof(rtnexthop), hop->rtnh_len - sizeof(rtnexthop));
    if (!ForEachAttribute(attributes, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
          if (type == RTA_GATEWAY) hopGateway = GatewayOf(value);
        })) {
      return {};
    }
    if (hopGateway && hop->rtnh_ifindex == ifindex) routes.push_back({*hopGateway, metric});
    at += base::NetlinkAlign(hop->rtnh_len);
  }
  return routes;
}

}  // namespace detail

std::expected<std::optional<IPv4Address>, base::Error> DefaultGateway(int ifindex) {
  const auto fail = [](const std::string& why) {
    return std::unexpected(base::Error("reading the routes: " + why));
  };
  auto sock = base::OpenSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (!sock) return fail(std::string("opening a netlink socket: ") + std::strerror(sock.error()));
  constexpr std::uint32_t kSequence = 1;
  rtmsg family{};
  family.rtm_family = AF_INET;
  if (const int error = base::RequestNetlinkDump(sock->Get(), RTM_GETROUTE, kSequence, family)) {
    return fail(std::string("asking: ") + std::strerror(error));
  }
  std::optional<detail::DefaultRoute> best;
  const auto read = base::ReadNetlinkDump(
      sock->Get(), kSequence, std::chrono::steady_clock::now() + std::chrono::seconds(1),
      [&best, ifindex](std::uint16_t type, std::span<const std::uint8_t> message) {
        if (type != RTM_NEWROUTE) return;
        for (const detail::DefaultRoute& route : detail::ReadDefaultRoutes(message, ifindex)) {
          if (!best || route.Metric < best->Metric) best = route;
        }
      });
  if (!read) return fail(read.error().Message());
  if (!best) return std::nullopt;
  return best->Gateway;
}

}  // namespace nic
