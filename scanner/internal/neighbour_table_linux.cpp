#include "scanner/internal/neighbour_table_linux.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/netlink_linux.h"
#include "base/socket_io.h"
#include "base/unique_fd.h"

namespace scanner::detail {
namespace {

constexpr std::string_view kArpTableName = "arp_cache";
// Generous for a dump whose messages carry one parameter set per interface.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
constexpr auto kAnswerTimeout = std::chrono::seconds(1);

constexpr std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The T at `offset`, copied out (netlink payloads need not be aligned for T).
template <class T>
std::optional<T> ReadAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Calls visit(type, payload) for each attribute in `bytes`; false when one is malformed.
template <class Visit>
bool ForEachAttribute(std::span<const std::uint8_t> bytes, Visit visit) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto attribute = ReadAt<rtattr>(bytes, at);
    if (!attribute || attribute->rta_len < sizeof(rtattr) ||
        attribute->rta_len > bytes.size() - at) {
      return false;
    }
    visit(attribute->rta_type & NLA_TYPE_MASK,
          bytes.subspan(at + sizeof(rtattr), attribute->rta_len - sizeof(rtattr)));
    at += Align4(attribute->rta_len);
  }
  return true;
}

// The report in one RTM_NEWNEIGHTBL message's attributes, when it is the IPv4 table's
// own message (with NDTA_CONFIG) rather than one interface's parameters.
std::optional<ArpTableReport> ReadTableMessage(std::span<const std::uint8_t> attributes,
                                               bool& malformed) {
  ArpTableReport report;
  bool named = false;
  bool configured = false;
  int thresholds = 0;
  const auto readU32 = [&](std::span<const std::uint8_t> value, std::size_t& into) {
    if (auto number = ReadAt<std::uint32_t>(value, 0)) {
      into = *number;
      ++thresholds;
    }
  };
  malformed =
      !ForEachAttribute(attributes, [&](unsigned type, std::span<const std::uint8_t> value) {
        switch (type) {
          case NDTA_NAME: {
            const std::string_view name(reinterpret_cast<const char*>(value.data()), value.size());
            named = name.substr(0, name.find('\0')) == kArpTableName;
            break;
          }
          case NDTA_THRESH1:
            readU32(value, report.GCThresh1);
            break;
          case NDTA_THRESH2:
            readU32(value, report.GCThresh2);
            break;
          case NDTA_THRESH3:
            readU32(value, report.GCThresh3);
            break;
          case NDTA_CONFIG:
            if (auto config = ReadAt<ndt_config>(value, 0)) {
              report.Entries = config->ndtc_entries;
              configured = true;
            }
            break;
          case NDTA_PARMS:
            // The table's own parameters; a malformed nest only loses the optional time.
            ForEachAttribute(value, [&](unsigned inner, std::span<const std::uint8_t> parameter) {
              if (inner != NDTPA_BASE_REACHABLE_TIME) return;
              if (auto ms = ReadAt<std::uint64_t>(parameter, 0)) {
                report.BaseReachableTime = std::chrono::milliseconds(*ms);
              }
            });
            break;
          default:
            break;
        }
      });
  if (malformed || !named || !configured || thresholds != 3) return std::nullopt;
  return report;
}

}  // namespace

DumpProgress ReadNeighbourTableDatagram(std::span<const std::uint8_t> datagram,
                                        std::uint32_t sequence,
                                        std::optional<ArpTableReport>& report) {
  std::size_t at = 0;
  while (at < datagram.size()) {
    const auto header = ReadAt<nlmsghdr>(datagram, at);
    if (!header || header->nlmsg_len < sizeof(nlmsghdr) ||
        header->nlmsg_len > datagram.size() - at) {
      return DumpProgress::kFailed;
    }
    const auto message = datagram.subspan(at, header->nlmsg_len);
    at += Align4(header->nlmsg_len);
    if (header->nlmsg_seq != sequence) continue;  // not an answer to this request
    if (header->nlmsg_type == NLMSG_DONE) return DumpProgress::kDone;
    if (header->nlmsg_type == NLMSG_ERROR) return DumpProgress::kFailed;
    if (header->nlmsg_type != RTM_NEWNEIGHTBL) continue;
    const std::size_t attributesAt = Align4(sizeof(nlmsghdr)) + Align4(sizeof(ndtmsg));
    const auto family = ReadAt<ndtmsg>(message, Align4(sizeof(nlmsghdr)));
    if (!family || message.size() < attributesAt) return DumpProgress::kFailed;
    if (family->ndtm_family != AF_INET) continue;
    bool malformed = false;
    if (auto table = ReadTableMessage(message.subspan(attributesAt), malformed)) report = table;
    if (malformed) return DumpProgress::kFailed;
  }
  return DumpProgress::kMore;
}

std::optional<ArpTableReport> QueryArpTable() {
  auto opened = base::OpenSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (!opened) return std::nullopt;
  const base::UniqueFd sock = *std::move(opened);
  constexpr std::uint32_t kSequence = 1;
  ndtmsg family{};
  family.ndtm_family = AF_INET;
  if (base::RequestNetlinkDump(sock.Get(), RTM_GETNEIGHTBL, kSequence, family) != 0) {
    return std::nullopt;
  }

  std::vector<std::uint8_t> buffer(kReceiveBufferSize);
  std::optional<ArpTableReport> report;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!base::WaitReady(sock.Get(), POLLIN, deadline)) return std::nullopt;
    // MSG_TRUNC: the datagram's whole length, so a cut-off one is seen as such.
    const ssize_t received = ::recv(sock.Get(), buffer.data(), buffer.size(), MSG_TRUNC);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || static_cast<std::size_t>(received) > buffer.size()) return std::nullopt;
    const auto datagram = std::span<const std::uint8_t>(buffer).first(received);
    switch (ReadNeighbourTableDatagram(datagram, kSequence, report)) {
      case DumpProgress::kDone:
        return report;
      case DumpProgress::kFailed:
        return std::nullopt;
      case DumpProgress::kMore:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace scanner::detail

namespace scanner::detail {
namespace {

// Room for the largest datagram a dump sends (a page of messages, or 32 KiB).
constexpr std::size_t kRouteBufferSize = 64 * 1024;
// Events arrive faster than a busy sweep reads them; a large buffer rides out a burst.
constexpr int kRouteReceiveBuffer = 4 << 20;

std::optional<Neighbour> ReadNeighbourMessage(std::span<const std::uint8_t> message,
                                              std::uint16_t type) {
  const std::size_t attributesAt = Align4(sizeof(nlmsghdr)) + Align4(sizeof(ndmsg));
  const auto header = ReadAt<ndmsg>(message, Align4(sizeof(nlmsghdr)));
  if (!header || message.size() < attributesAt || header->ndm_family != AF_INET) {
    return std::nullopt;
  }
  Neighbour entry;
  entry.IfIndex = header->ndm_ifindex;
  entry.State = StateFromKernel(header->ndm_state);
  entry.Removed = type == RTM_DELNEIGH;
  bool addressed = false;
  const bool wellFormed = ForEachAttribute(
      message.subspan(attributesAt), [&](unsigned attribute, std::span<const std::uint8_t> value) {
        if (attribute == NDA_DST && value.size() == 4) {
          entry.IP = nic::IPv4Address(value[0], value[1], value[2], value[3]);
          addressed = true;
        } else if (attribute == NDA_LLADDR) {
          entry.MAC = nic::MacAddress::FromBytes(value);
        }
      });
  if (!wellFormed || !addressed) return std::nullopt;
  return entry;
}

std::optional<IPv6Neighbour> ReadIPv6NeighbourMessage(std::span<const std::uint8_t> message,
                                                      std::uint16_t type) {
  const std::size_t attributesAt = Align4(sizeof(nlmsghdr)) + Align4(sizeof(ndmsg));
  const auto header = ReadAt<ndmsg>(message, Align4(sizeof(nlmsghdr)));
  if (!header || message.size() < attributesAt || header->ndm_family != AF_INET6) {
    return std::nullopt;
  }
  IPv6Neighbour entry;
  entry.IfIndex = header->ndm_ifindex;
  entry.State = StateFromKernel(header->ndm_state);
  entry.Removed = type == RTM_DELNEIGH;
  entry.IsRouter = (header->ndm_flags & NTF_ROUTER) != 0;
  bool addressed = false;
  const bool wellFormed = ForEachAttribute(
      message.subspan(attributesAt), [&](unsigned attribute, std::span<const std::uint8_t> value) {
        if (attribute == NDA_DST) {
          if (auto ip = nic::IPv6Address::FromBytes(value)) {
            entry.IP = *ip;
            addressed = true;
          }
        } else if (attribute == NDA_LLADDR) {
          entry.MAC = nic::MacAddress::FromBytes(value);
        }
      });
  if (!wellFormed || !addressed) return std::nullopt;
  return entry;
}

std::optional<LinkMessage> ReadLinkMessage(std::span<const std::uint8_t> message,
                                           std::uint16_t type) {
  const auto header = ReadAt<ifinfomsg>(message, Align4(sizeof(nlmsghdr)));
  if (!header) return std::nullopt;
  constexpr unsigned kUpAndRunning = IFF_UP | IFF_RUNNING;
  return LinkMessage{.IfIndex = header->ifi_index,
                     .Removed = type == RTM_DELLINK,
                     .Up = (header->ifi_flags & kUpAndRunning) == kUpAndRunning};
}

}  // namespace

NeighbourState StateFromKernel(std::uint16_t nud) {
  // A permanent or no-ARP flag says more than a resolution state beside it.
  constexpr std::pair<std::uint16_t, NeighbourState> kOrder[] = {
      {NUD_PERMANENT, NeighbourState::kPermanent},   {NUD_NOARP, NeighbourState::kNoArp},
      {NUD_REACHABLE, NeighbourState::kReachable},   {NUD_PROBE, NeighbourState::kProbe},
      {NUD_DELAY, NeighbourState::kDelay},           {NUD_STALE, NeighbourState::kStale},
      {NUD_INCOMPLETE, NeighbourState::kIncomplete}, {NUD_FAILED, NeighbourState::kFailed},
  };
  for (const auto& [bit, state] : kOrder) {
    if ((nud & bit) != 0) return state;
  }
  return NeighbourState::kNone;
}

DumpProgress ReadRouteDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sequence,
                               const RouteVisitor& visit) {
  std::size_t at = 0;
  while (at < datagram.size()) {
    const auto header = ReadAt<nlmsghdr>(datagram, at);
    if (!header || header->nlmsg_len < sizeof(nlmsghdr) ||
        header->nlmsg_len > datagram.size() - at) {
      return DumpProgress::kMore;
    }
    const auto message = datagram.subspan(at, header->nlmsg_len);
    at += Align4(header->nlmsg_len);
    const bool ours = header->nlmsg_seq == sequence;
    if (!ours && header->nlmsg_seq != 0) continue;  // another request's answer
    switch (header->nlmsg_type) {
      case NLMSG_DONE:
        if (ours) return DumpProgress::kDone;
        break;
      case NLMSG_ERROR:
        if (ours) return DumpProgress::kFailed;
        break;
      case RTM_NEWNEIGH:
      case RTM_DELNEIGH:
        if (auto entry = ReadNeighbourMessage(message, header->nlmsg_type);
            entry && visit.OnNeighbour) {
          visit.OnNeighbour(*entry);
        } else if (visit.OnIPv6Neighbour) {
          if (auto entry6 = ReadIPv6NeighbourMessage(message, header->nlmsg_type)) {
            visit.OnIPv6Neighbour(*entry6);
          }
        }
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        if (auto link = ReadLinkMessage(message, header->nlmsg_type); link && visit.OnLink) {
          visit.OnLink(*link);
        }
        break;
      default:
        break;
    }
  }
  return DumpProgress::kMore;
}

std::expected<NeighbourSocket, base::Error> NeighbourSocket::Open() {
  const auto fail = [](int error) {
    return std::unexpected(
        base::Error(std::string("opening a netlink socket: ") + std::strerror(error)));
  };
  auto opened = base::OpenSocket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (!opened) return fail(opened.error());
  base::UniqueFd fd = *std::move(opened);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kRouteReceiveBuffer, sizeof kRouteReceiveBuffer);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_NEIGH | RTMGRP_LINK;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return fail(errno);
  }
  NeighbourSocket socket(std::move(fd));
  socket.buffer_.resize(kRouteBufferSize);
  return socket;
}

std::expected<void, base::Error> NeighbourSocket::RequestDump(std::uint32_t sequence, int family) {
  ndmsg header{};
  header.ndm_family = static_cast<std::uint8_t>(family);
  if (const int error = base::RequestNetlinkDump(fd_.Get(), RTM_GETNEIGH, sequence, header)) {
    return std::unexpected(
        base::Error(std::string("asking for the neighbour table: ") + std::strerror(error)));
  }
  return {};
}

NeighbourSocket::Turn NeighbourSocket::ReadWaiting(std::uint32_t sequence,
                                                   const RouteVisitor& visit) {
  Turn turn;
  while (turn.Datagrams < kRouteDatagramsPerTurn) {
    // MSG_TRUNC: the datagram's whole length, so a cut-off one is seen as such.
    const ssize_t received = ::recv(fd_.Get(), buffer_.data(), buffer_.size(), MSG_TRUNC);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        turn.Overrun = true;
        continue;
      }
      break;  // nothing more waiting
    }
    ++turn.Datagrams;
    const auto length = std::min(static_cast<std::size_t>(received), buffer_.size());
    const auto progress =
        ReadRouteDatagram(std::span<const std::uint8_t>(buffer_).first(length), sequence, visit);
    if (progress != DumpProgress::kMore) turn.Dump = progress;
  }
  return turn;
}

}  // namespace scanner::detail
