#include "resolver/vendor.h"

#include "base/hex.h"
#include "oui/oui.h"

namespace resolver {

std::string MacPrefix(std::span<const std::uint8_t> mac) {
  if (mac.size() < 3) return {};
  std::string key;
  key.reserve(8);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) key += ':';
    base::AppendHexByte(key, mac[i], base::HexCase::kUpper);
  }
  return key;
}

std::string LookupVendor(std::span<const std::uint8_t> mac) {
  // Too short: answer without loading the table.
  if (mac.size() < 3) return {};
  return oui::Lookup(MacPrefix(mac));
}

}  // namespace resolver
