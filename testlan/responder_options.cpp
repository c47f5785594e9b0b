#include "testlan/responder_options.h"

#include <charconv>
#include <cstddef>
#include <system_error>

#include "base/hex.h"

namespace testlan {

bool ParseIntOption(std::string_view text, int low, int high, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  out = v;
  return true;
}

std::optional<std::string> ParseHexOption(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = base::HexDigitValue(hex[i]);
    const int low = base::HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

}  // namespace testlan
