// Fuzz target for the ICMPv6 echo reply reader: only a message of 8 bytes or more with
// type 129 and code 0 decodes, to the identifier and sequence in its own bytes; a
// request built from them, turned into a reply, decodes to the same numbers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "scanner/ipv6_neighbours.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  const auto reply = scanner::DecodeICMPv6EchoReply(message);
  if (!reply) return 0;
  BVX_FUZZ_CHECK(size >= scanner::kICMPv6EchoSize);
  BVX_FUZZ_CHECK(data[0] == scanner::kICMPv6EchoReply && data[1] == 0);
  BVX_FUZZ_CHECK(reply->Identifier == ((data[4] << 8) | data[5]));
  BVX_FUZZ_CHECK(reply->Sequence == ((data[6] << 8) | data[7]));
  auto request = scanner::EncodeICMPv6EchoRequest(reply->Identifier, reply->Sequence);
  BVX_FUZZ_CHECK(!scanner::DecodeICMPv6EchoReply(request).has_value());
  request[0] = scanner::kICMPv6EchoReply;
  BVX_FUZZ_CHECK(scanner::DecodeICMPv6EchoReply(request) == reply);
  return 0;
}
