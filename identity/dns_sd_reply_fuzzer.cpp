// Fuzz target for the DNS-SD reply reader: any datagram is read without a crash, and
// what it gives is bounded, clean and in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/clean_name.h"
#include "fuzz/fuzz_check.h"
#include "identity/dns_sd_message.h"

namespace {

bool IsType(const std::string& type) {
  return type.size() >= 7 && type[0] == '_' && (type.ends_with("._tcp") || type.ends_with("._udp"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
  const identity::DnsSdReply reply = identity::ReadDnsSdReply(datagram, id);
  BVX_FUZZ_CHECK(reply.ServiceTypes.size() <= identity::kMaxServiceTypes);
  BVX_FUZZ_CHECK(reply.Services.size() <= identity::kMaxServices);
  BVX_FUZZ_CHECK(std::ranges::is_sorted(reply.ServiceTypes));
  BVX_FUZZ_CHECK(std::ranges::adjacent_find(reply.ServiceTypes) == reply.ServiceTypes.end());
  for (const std::string& type : reply.ServiceTypes) BVX_FUZZ_CHECK(IsType(type));
  for (const identity::DnsSdService& s : reply.Services) {
    BVX_FUZZ_CHECK(IsType(s.Type));
    BVX_FUZZ_CHECK(!s.Instance.empty() && base::IsCleanName(s.Instance));
    BVX_FUZZ_CHECK(s.Txt.size() <= identity::kMaxTxtEntries);
    for (const auto& [key, value] : s.Txt) {
      BVX_FUZZ_CHECK(!key.empty() && base::IsCleanName(key) && key.find('=') == std::string::npos);
      BVX_FUZZ_CHECK(base::IsCleanName(value));
    }
  }
  identity::DnsSdReply merged;
  identity::MergeDnsSdReply(merged, reply);
  BVX_FUZZ_CHECK(merged == reply);
  return 0;
}
