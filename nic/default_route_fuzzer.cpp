// Fuzz target for the reader of the kernel's route messages (nic::detail::ReadDefaultRoutes):
// the input is one RTM_NEWROUTE message. For every interface index, each default route
// read has a gateway whose bytes are in the message, and reading again gives the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "nic/default_route_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  for (int ifindex = 0; ifindex < 8; ++ifindex) {
    const auto routes = nic::detail::ReadDefaultRoutes(message, ifindex);
    if (ifindex == 0) BVX_FUZZ_CHECK(routes.empty());
    for (const nic::detail::DefaultRoute& route : routes) {
      const auto bytes = route.Gateway.Bytes();
      BVX_FUZZ_CHECK(std::search(message.begin(), message.end(), bytes.begin(), bytes.end()) !=
                     message.end());
    }
    BVX_FUZZ_CHECK(nic::detail::ReadDefaultRoutes(message, ifindex) == routes);
  }
  return 0;
}
