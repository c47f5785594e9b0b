// Hardware address text in the short form BSD arp prints.
#include <string>

#include "scanner/arp.h"

namespace scanner {
namespace {

base::Error InvalidMac(std::string_view text) {
  return base::Error::Wrap("address " + std::string(text), base::Error("invalid MAC"));
}

}  // namespace

std::expected<nic::HardwareAddr, base::Error> ParseShortMac(std::string_view text) {
  std::string padded;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(':', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (++parts > 6) return std::unexpected(InvalidMac(text));
    // Counted, not tested for emptiness: an empty first part must keep its separator,
    // or ":::::0000.0000.0000" would join to the dotted form and pass.
    if (parts > 1) padded += ':';
    if (part.size() == 1) padded += '0';
    padded += part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts != 6) return std::unexpected(InvalidMac(text));
  auto bytes = nic::ParseHardwareAddr(padded);
  if (!bytes) return std::unexpected(InvalidMac(text));
  return bytes;
}

}  // namespace scanner
