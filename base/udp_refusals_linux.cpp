#include "base/udp_refusals_linux.h"

#include <linux/errqueue.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/socket_io.h"

namespace base {

int SendDatagramPastRefusals(int fd, std::span<const std::uint8_t> bytes, const sockaddr_in& to) {
  constexpr int kEarlierErrors = 8;
  int error = 0;
  for (int reported = 0; reported <= kEarlierErrors; ++reported) {
    error = SendTo(fd, bytes, &to, sizeof(to), MSG_NOSIGNAL);
    if (error != ECONNREFUSED && error != EHOSTUNREACH && error != ENETUNREACH &&
        error != EHOSTDOWN) {
      return error;
    }
  }
  return error;
}

void ReadRefusals(int fd, int most, const std::function<void(const sockaddr_in& to)>& refused) {
  for (int i = 0; i < most; ++i) {
    sockaddr_in to{};
    std::array<std::uint8_t, 64> payload{};
    std::array<char, 512> control{};
    iovec part{payload.data(), payload.size()};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool isRefusal = false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR) continue;
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(header), sizeof(error));
      // A refused port or an unreachable host: no answer is coming from there.
      isRefusal = error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_LOCAL;
    }
    if (!isRefusal || message.msg_namelen < sizeof(to) || to.sin_family != AF_INET) continue;
    refused(to);
  }
}

}  // namespace base
