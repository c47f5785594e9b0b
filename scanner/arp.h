// The operating system's ARP cache: which hardware address belongs to which IPv4
// address, as the system has learned it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nic/ip.h"

namespace scanner {

struct ARPEntry {
  nic::IPAddress IP;              // 4-byte form; empty when the line's address has none
  std::vector<std::uint8_t> MAC;  // 6 bytes usually, 8 or 20 when the line has that many
};

// Runs "arp -an" and parses its output. When arp cannot be started at all (net-tools
// not installed), reads the kernel's /proc/net/arp instead. An arp that runs and fails
// gives its error.
std::expected<std::vector<ARPEntry>, base::Error> ReadARPTable();

// Entries of "arp -an" output, one per usable line, in output order:
//   ? (10.77.0.5) at 0a:77:00:77:00:05 [ether] on lan0
// Lines without a usable address and MAC ("<incomplete>", "(incomplete)",
// "<from_interface>") are skipped.
std::vector<ARPEntry> parseARPLinux(std::string_view output);

// Entries of the kernel's /proc/net/arp table, skipping the header, incomplete entries
// (flags 0x0) and entries without a hardware address (all zero).
std::vector<ARPEntry> parseProcNetARP(std::string_view table);

// Strict hardware address text: 6, 8 or 20 groups of two hex digits all separated by
// ":" or all by "-", or 3, 4 or 10 groups of four hex digits separated by ".".
std::expected<std::vector<std::uint8_t>, base::Error> parseMAC(std::string_view text);

// Hardware address text with six ":"-separated groups whose leading zero may be left
// out ("0:1e:c2:9e:8:6b"); everything else as parseMAC.
std::expected<std::vector<std::uint8_t>, base::Error> parseShortMAC(std::string_view text);

}  // namespace scanner
