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
    // One or two digits per group: an empty or longer group would let the rest of the
    // text pass as another form ("::::" in front of dotted groups).
    if (++parts > 6 || part.empty() || part.size() > 2) return std::unexpected(InvalidMac(text));
    if (!padded.empty()) padded += ':';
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
