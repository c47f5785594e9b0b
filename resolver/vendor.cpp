#include "resolver/vendor.h"

#include "oui/oui.h"

namespace resolver {

std::string macPrefix(std::span<const std::uint8_t> mac) {
  if (mac.size() < 3) return {};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string key;
  key.reserve(8);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) key += ':';
    key += kDigits[mac[i] >> 4];
    key += kDigits[mac[i] & 0x0F];
  }
  return key;
}

std::string LookupVendor(std::span<const std::uint8_t> mac) {
  // Too short: answer without loading the table.
  if (mac.size() < 3) return {};
  return oui::Lookup(macPrefix(mac));
}

}  // namespace resolver
