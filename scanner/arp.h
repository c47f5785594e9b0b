// The operating system's ARP cache: which hardware address belongs to which IPv4
// address, as the system has learned it.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"

namespace scanner {

struct ARPEntry {
  std::optional<nic::IPv4Address> IP;  // none when the line's address is IPv6
  nic::HardwareAddr MAC;               // 6 bytes usually, 8 or 20 when the line has that many
};

// Every entry of the system's table that has a hardware address, on every interface.
// On Linux the kernel's table through rtnetlink, or /proc/net/arp when that fails (the
// error is then the file's); no process is started.
std::expected<std::vector<ARPEntry>, base::Error> ReadARPTable();

// Entries of "arp -an" output (the BSD and macOS command's; the macOS port's reader),
// one per usable line, in output order:
//   ? (10.77.0.5) at 0a:77:00:77:00:05 [ether] on lan0
// Lines without a usable address and MAC ("<incomplete>", "(incomplete)",
// "<from_interface>") are skipped.
std::vector<ARPEntry> ParseARPLinux(std::string_view output);

// Entries of the kernel's /proc/net/arp table, skipping the header, incomplete entries
// (flags 0x0) and entries without a hardware address (all zero).
std::vector<ARPEntry> ParseProcNetARP(std::string_view table);

// Hardware address text with six ":"-separated groups whose leading zero may be left
// out ("0:1e:c2:9e:8:6b"); everything else as nic::ParseHardwareAddr.
std::expected<nic::HardwareAddr, base::Error> ParseShortMac(std::string_view text);

}  // namespace scanner
