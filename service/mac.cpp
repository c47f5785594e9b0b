#include "service/mac.h"

#include <optional>
#include <string>

namespace service {
namespace {

std::optional<std::uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

bool AllowedLength(std::size_t bytes) { return bytes == 6 || bytes == 8 || bytes == 20; }

// Bytes from hexadecimal digits in groups of `groupDigits`, the groups joined by `sep`
// (no separator when sep is 0).
std::optional<std::vector<std::uint8_t>> ParseGroups(std::string_view text, std::size_t groupDigits,
                                                     char sep) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (sep != 0 && i > 0) {
      if (text[i] != sep) return std::nullopt;
      ++i;
    }
    if (text.size() - i < groupDigits) return std::nullopt;
    for (std::size_t d = 0; d < groupDigits; d += 2, i += 2) {
      auto high = HexDigit(text[i]);
      auto low = HexDigit(text[i + 1]);
      if (!high || !low) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
  }
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, base::Error> ParseMAC(std::string_view text) {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (text.size() > 2 && (text[2] == ':' || text[2] == '-')) {
    bytes = ParseGroups(text, 2, text[2]);
  } else if (text.size() > 4 && text[4] == '.') {
    bytes = ParseGroups(text, 4, '.');
  } else if (text.size() % 2 == 0) {
    bytes = ParseGroups(text, text.size() > 0 ? 2 : 0, 0);
  }
  if (!bytes || !AllowedLength(bytes->size())) {
    return std::unexpected(base::Error("invalid MAC address: " + std::string(text)));
  }
  return *std::move(bytes);
}

}  // namespace service
