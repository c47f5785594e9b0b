// Fuzz target for the SSDP answer reader: any datagram is read without a crash; texts
// are clean and bounded and a location is always an http URL of an IPv4 address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/clean_name.h"
#include "fuzz/fuzz_check.h"
#include "identity/ssdp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto reply = identity::ReadSsdpReply(datagram);
  if (!reply) return 0;
  BVX_FUZZ_CHECK(size <= identity::kSsdpMaxMessageSize);
  BVX_FUZZ_CHECK(reply->Server.size() <= identity::kMaxHttpText);
  BVX_FUZZ_CHECK(reply->SearchTarget.size() <= identity::kMaxHttpText);
  BVX_FUZZ_CHECK(base::IsCleanName(reply->Server) && base::IsCleanName(reply->SearchTarget));
  if (reply->Location) {
    BVX_FUZZ_CHECK(reply->Location->Port != 0 && reply->Location->Path.starts_with('/'));
  }
  return 0;
}
