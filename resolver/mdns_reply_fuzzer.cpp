// Fuzz target for the multicast-DNS reply reader: any datagram at all must be read
// without a crash, and a name it gives must be one the scanner can show as it is: clean
// (base::CleanName), with no empty label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clean_name.h"
#include "resolver/internal/mdns_message.h"

namespace {

void Check(bool property) {
  if (!property) std::abort();
}

void CheckName(const std::optional<std::string>& name) {
  if (!name) return;
  Check(!name->empty());
  Check(name->back() != '.');
  Check(name->front() != '.');
  Check(name->find("..") == std::string::npos);
  // A wire name holds at most 255 bytes; cleaning turns one byte into at most 4 (a
  // stray byte into U+FFFD, a 3-byte format character into its 12-byte escape).
  Check(name->size() <= 4 * 255);
  Check(base::IsCleanName(*name));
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
      // The address records of that name: each once, each a record of 28 bytes or more
      // (a name of at least 2, 10 of type, class, TTL and length, 16 of address).
      const auto addresses = resolver::detail::AddressRecords(reply, label);
      Check(addresses.size() * 28 <= size);
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        for (std::size_t k = i + 1; k < addresses.size(); ++k) Check(addresses[i] != addresses[k]);
      }
    }
  }
  return 0;
}
