#include "nic/ipv4_prefix.h"

namespace nic {

std::optional<IPv4Prefix> IPv4Prefix::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = IPv4Address::Parse(text.substr(0, slash));
  const std::string_view digits = text.substr(slash + 1);
  if (!address || digits.empty() || digits.size() > 2) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int length = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + (c - '0');
  }
  return Make(*address, length);
}

std::string IPv4Prefix::String() const { return address_.String() + "/" + std::to_string(length_); }

}  // namespace nic
