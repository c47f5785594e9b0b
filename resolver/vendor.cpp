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

bool IsLocallyAdministered(std::span<const std::uint8_t> mac) {
  return !mac.empty() && (mac[0] & 0x02) != 0;
}

std::string LookupVendor(std::span<const std::uint8_t> mac) {
  // Too short or randomized: answer without loading the table. A few early MA-L blocks
  // have the bit set; the addresses seen with it today are randomized, not theirs.
  if (mac.size() < 3 || IsLocallyAdministered(mac)) return {};
  return std::string(oui::EmbeddedTable().Find(mac));
}

}  // namespace resolver
