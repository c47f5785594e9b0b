// Fuzz target for the NetBIOS node-status reply reader: any datagram at all must be read
// without a crash, and a name it gives must be one the scanner can show as it is: clean
// (base::CleanName), trimmed, and made of at most 15 bytes of the reply; its roles each once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/byte_order.h"
#include "base/clean_name.h"
#include "fuzz/fuzz_check.h"
#include "resolver/netbios.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader matches the reply to the query's transaction id; taking it from the input
  // itself lets the fuzzer reach everything behind that check.
  const std::uint16_t transactionId = base::ReadU16({data, size}, 0).value_or(0);
  const auto status = resolver::detail::ParseNodeStatusReply({data, size}, transactionId);
  const std::string& name = status.Name;
  // Each role at most once, sorted; none without a reply.
  BVX_FUZZ_CHECK(std::ranges::is_sorted(status.Roles));
  BVX_FUZZ_CHECK(std::ranges::adjacent_find(status.Roles) == status.Roles.end());
  BVX_FUZZ_CHECK(status.Roles.empty() || size >= 57 + 18);
  // Cleaning turns one byte into at most 4 (a stray byte into U+FFFD, a 3-byte format
  // character into its 12-byte escape).
  BVX_FUZZ_CHECK(name.size() <= 4 * 15);
  BVX_FUZZ_CHECK(base::IsCleanName(name));
  BVX_FUZZ_CHECK(name.empty() || (name.front() != ' ' && name.back() != ' '));
  return 0;
}
