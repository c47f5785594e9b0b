// The one way a routing-netlink dump is asked for: a request of one message type whose
// body is the family header the kernel expects (ifaddrmsg, ndmsg, ndtmsg, ...), sent to
// the kernel on a NETLINK_ROUTE socket.
//
//   ndmsg family{};
//   family.ndm_family = AF_INET;
//   if (int error = base::RequestNetlinkDump(sock.Get(), RTM_GETNEIGH, sequence, family)) ...
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>

#include "base/socket_io.h"

namespace base {

// Sends the dump request; 0, or the errno value of the failed send.
template <typename FamilyHeader>
int RequestNetlinkDump(int fd, std::uint16_t type, std::uint32_t sequence,
                       const FamilyHeader& header) {
  struct {
    nlmsghdr Header;
    FamilyHeader Body;
  } request{};
  request.Header.nlmsg_len = sizeof request;
  request.Header.nlmsg_type = type;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.Header.nlmsg_seq = sequence;
  request.Body = header;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&request),
                                            sizeof request);
  return SendTo(fd, bytes, &kernel, sizeof kernel);
}

}  // namespace base
