#include "nic/mac_address.h"

#include <algorithm>

#include "base/hex.h"

namespace nic {
namespace {

bool AllowedLength(std::size_t bytes) { return bytes == 6 || bytes == 8 || bytes == 20; }

// Appends the bytes of `text`, groups of `digits` hexadecimal digits joined by `sep`
// (no separator when sep is 0). False at the first character out of place.
bool ParseGroups(std::string_view text, std::size_t digits, char sep, HardwareAddr& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (sep != 0 && i > 0) {
      if (text[i] != sep) return false;
      ++i;
    }
    if (text.size() - i < digits) return false;
    for (std::size_t end = i + digits; i < end; i += 2) {
      const int high = base::HexDigitValue(text[i]);
      const int low = base::HexDigitValue(text[i + 1]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
  }
  return true;
}

}  // namespace

std::expected<HardwareAddr, base::Error> ParseHardwareAddr(std::string_view text,
                                                           MacSyntax syntax) {
  HardwareAddr bytes;
  bool ok = false;
  if (text.size() > 2 && (text[2] == ':' || text[2] == '-')) {
    ok = ParseGroups(text, 2, text[2], bytes);
  } else if (text.size() > 4 && text[4] == '.') {
    ok = ParseGroups(text, 4, '.', bytes);
  } else if (syntax == MacSyntax::kSeparatedOrBare && text.size() % 2 == 0) {
    ok = ParseGroups(text, 2, 0, bytes);
  }
  if (ok && AllowedLength(bytes.size())) return bytes;
  return std::unexpected(
      base::Error::Wrap("address " + std::string(text), base::Error("invalid MAC")));
}

std::string HardwareAddrString(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ':';
    base::AppendHexByte(text, bytes[i]);
  }
  return text;
}

std::optional<MacAddress> MacAddress::FromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 6> six{};
  std::copy(bytes.begin(), bytes.end(), six.begin());
  return MacAddress(six);
}

std::optional<MacAddress> MacAddress::Parse(std::string_view text, MacSyntax syntax) {
  auto bytes = ParseHardwareAddr(text, syntax);
  if (!bytes) return std::nullopt;
  return FromBytes(*bytes);
}

}  // namespace nic
