// Fuzz target for the multicast-DNS reply reader: any datagram at all must be read
// without a crash, and a name it gives must be one the scanner can show as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "resolver/internal/mdns_message.h"

namespace {

void Check(bool property) {
  if (!property) std::abort();
}

void CheckName(const std::optional<std::string>& name) {
  if (!name) return;
  Check(!name->empty());
  Check(name->back() != '.');
  Check(name->size() <= 255);
  for (const char c : *name) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte >= 0x20 && byte != 0x7f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> reply(data, size);
  // The question the seeds answer, and one that the first bytes of the input pick, so
  // that mutated owner names can match as well.
  CheckName(resolver::detail::ParsePointerReply(reply, "7.1.77.10.in-addr.arpa"));
  if (size > 13 && data[12] > 0 && data[12] < 64 && 13u + data[12] <= size) {
    const std::string_view label(reinterpret_cast<const char*>(data + 13), data[12]);
    if (label.find('.') == std::string_view::npos) {
      CheckName(resolver::detail::ParsePointerReply(reply, label));
    }
  }
  return 0;
}
