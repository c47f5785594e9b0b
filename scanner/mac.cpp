// Hardware address text, for the ARP cache reader.
#include <string>

#include "scanner/arp.h"

namespace scanner {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Error invalidMAC(std::string_view text) {
  return base::Error::Wrap("address " + std::string(text), base::Error("invalid MAC"));
}

// Splits on sep; every part must be `digits` hex digits. Appends the bytes.
bool parseGroups(std::string_view text, char sep, std::size_t digits,
                 std::vector<std::uint8_t>& out) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(sep, start);
    std::string_view group = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (group.size() != digits) return false;
    for (std::size_t i = 0; i < digits; i += 2) {
      int hi = hexValue(group[i]);
      int lo = hexValue(group[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, base::Error> parseMAC(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  if (text.size() > 4 && text[4] == '.') {
    ok = parseGroups(text, '.', 4, bytes);
  } else if (text.size() > 2 && (text[2] == ':' || text[2] == '-')) {
    ok = parseGroups(text, text[2], 2, bytes);
  }
  if (ok && (bytes.size() == 6 || bytes.size() == 8 || bytes.size() == 20)) return bytes;
  return std::unexpected(invalidMAC(text));
}

std::expected<std::vector<std::uint8_t>, base::Error> parseShortMAC(std::string_view text) {
  std::string padded;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(':', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (++parts > 6) return std::unexpected(invalidMAC(text));
    if (!padded.empty()) padded += ':';
    if (part.size() == 1) padded += '0';
    padded += part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts != 6) return std::unexpected(invalidMAC(text));
  auto bytes = parseMAC(padded);
  if (!bytes) return std::unexpected(invalidMAC(text));
  return bytes;
}

}  // namespace scanner
