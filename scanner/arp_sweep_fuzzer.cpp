// Fuzz target for the ARP reply decoder: the input is the bytes after the Ethernet
// header. A decoded reply is an Ethernet/IPv4 reply of at least 28 bytes whose sender
// fields are the packet's own; the same bytes as a request never decode, and a request
// built from the decoded sender, turned into a reply, decodes to that sender again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "scanner/arp_sweep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  const auto reply = scanner::DecodeArpReply(packet);
  if (!reply) return 0;
  BVX_FUZZ_CHECK(size >= scanner::kArpPacketSize);
  BVX_FUZZ_CHECK(data[0] == 0 && data[1] == 1 && data[2] == 8 && data[3] == 0);
  BVX_FUZZ_CHECK(data[4] == 6 && data[5] == 4 && data[6] == 0 && data[7] == 2);
  BVX_FUZZ_CHECK(
      std::equal(reply->SenderMAC.Bytes().begin(), reply->SenderMAC.Bytes().end(), data + 8));
  BVX_FUZZ_CHECK(reply->SenderIP == nic::IPv4Address(data[14], data[15], data[16], data[17]));

  std::vector<std::uint8_t> asRequest(data, data + size);
  asRequest[7] = 1;
  BVX_FUZZ_CHECK(!scanner::DecodeArpReply(asRequest).has_value());

  auto request = scanner::EncodeArpRequest(reply->SenderMAC, reply->SenderIP, nic::IPv4Address());
  request[7] = 2;
  const auto again = scanner::DecodeArpReply(request);
  BVX_FUZZ_CHECK(again.has_value() && again->SenderIP == reply->SenderIP &&
                 again->SenderMAC == reply->SenderMAC);
  return 0;
}
