// Fuzz target for the NetBIOS node-status reply reader: any datagram at all must be read
// without a crash, and a name it gives must be one the scanner can show as it is: at
// most 15 bytes, with no NUL or other control byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "resolver/netbios.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader matches the reply to the query's transaction id; taking it from the input
  // itself lets the fuzzer reach everything behind that check.
  const std::uint16_t transactionId =
      size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
  const std::string name = resolver::detail::ParseNodeStatusReply({data, size}, transactionId);
  BVX_FUZZ_CHECK(name.size() <= 15);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    BVX_FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
  }
  return 0;
}
