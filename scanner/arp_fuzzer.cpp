// Fuzz target for the ARP cache readers. The first input byte chooses the reader (even:
// "arp -an" output, odd: /proc/net/arp), the rest is its text. Every entry either
// reader gives has, when it has an address at all, an IPv4 address whose text parses
// back to it, and a hardware address of 6, 8 or 20 bytes that is not all zero in
// /proc/net/arp and whose text parses back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"
#include "scanner/arp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool procTable = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<scanner::ARPEntry> entries =
      procTable ? scanner::ParseProcNetARP(text) : scanner::ParseARPLinux(text);
  // Each entry comes from a line of its own.
  BVX_FUZZ_CHECK(entries.size() <=
                 static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (const auto& entry : entries) {
    if (entry.IP) BVX_FUZZ_CHECK(nic::IPv4Address::Parse(entry.IP->String()) == entry.IP);
    const auto& mac = entry.MAC;
    BVX_FUZZ_CHECK(mac.size() == 6 || mac.size() == 8 || mac.size() == 20);
    if (procTable) {
      BVX_FUZZ_CHECK(std::any_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b != 0; }));
    }
    const auto again = nic::ParseHardwareAddr(nic::HardwareAddrString(mac));
    BVX_FUZZ_CHECK(again.has_value() && *again == mac);
  }
  return 0;
}
